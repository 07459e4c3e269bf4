// The printing seam: the system's printer entry, the printer's device
// context and its print job, the Print Setup dialog, the print window, and
// the measuring and drawing of text in the printer's default font. Handles
// are opaque; each call answers as its Win32 counterpart does. The card file
// and its text block come from the files and memory seams.
#pragma once
#include <cstdint>

using PrinterDC = void *;

struct TextRect {   // RECT
  int32_t left, top, right, bottom;
};

// The card's layout: word wrap, tabs expanded, no clipping, "&" as it is;
// measuring adds DT_CALCRECT. Named by value, so <windows.h> may come after.
constexpr uint32_t kDrawFlags = 0x950;       // DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP | DT_NOPREFIX
constexpr uint32_t kMeasureFlags = 0xD50;    // the same with DT_CALCRECT
constexpr int kHorzRes = 8, kVertRes = 10;   // GetDeviceCaps indexes

// Answers non-zero to go on printing, 0 to cancel the job.
using AbortProcedure = int (*)(PrinterDC dc, int error);
// The print window's procedure: answers non-zero when it handled the message.
using DialogProcedure = int (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);

struct PrinterSeam {
  // The entry "device" of section "windows" of the system profile, or fallback.
  uint32_t (*DeviceEntry)(const char *fallback, char *out, uint32_t size);
  PrinterDC (*CreateDC)(const char *driver, const char *device, const char *port);   // null on failure
  PrinterDC (*PrintSetup)();   // the Print Setup dialog; null when the user cancels
  int (*DeleteDC)(PrinterDC);

  void *(*CreatePrintWindow)(DialogProcedure procedure);   // PRINTDIALOG, or null
  void (*DestroyPrintWindow)(void *window);
  // Takes the next message of the thread from its queue and hands it to the
  // print window or dispatches it; answers 0 when there was none.
  int (*TakeMessage)(void *printWindow);

  int (*SetAbortProc)(PrinterDC, AbortProcedure);   // the escape SETABORTPROC
  int (*StartDoc)(PrinterDC, const char *documentName);
  int (*StartPage)(PrinterDC);
  int (*EndPage)(PrinterDC);
  int (*EndDoc)(PrinterDC);
  int (*DeviceCaps)(PrinterDC, int index);
  int (*MaxCharWidth)(PrinterDC);   // tmMaxCharWidth of the current font
  // DrawTextA: answers the height of the text; with DT_CALCRECT it measures
  // and sets rect, without it draws.
  int (*DrawText)(PrinterDC, const char *text, int length, TextRect *rect, uint32_t format);
};

const PrinterSeam &Printer();
void UsePrinter(const PrinterSeam *seam);
const PrinterSeam &SystemPrinter();
