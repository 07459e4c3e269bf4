// Printing on Windows: the profile entry of the default printer, the Print
// Setup dialog, GDI's device context, print job and text drawing, and the
// print window PRINTDIALOG.
//
// The seam's header comes first: its member names (DrawText, StartDoc,
// CreateDC) are macros of <windows.h>.
#include "platform/printer.h"

#include <windows.h>
#include <commdlg.h>

#include "entry/entry.h"

// The portable procedures behind the system's callbacks; one print at a time.
static DialogProcedure printDialogProcedure = nullptr;
static AbortProcedure abortProcedure = nullptr;

static HDC Dc(PrinterDC dc) { return static_cast<HDC>(dc); }

static INT_PTR CALLBACK PrintDialogThunk(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  return printDialogProcedure ? printDialogProcedure(message, wParam, lParam) : FALSE;
}

static BOOL CALLBACK AbortThunk(HDC dc, int error) { return abortProcedure ? abortProcedure(dc, error) : TRUE; }

static uint32_t Win32DeviceEntry(const char *fallback, char *out, uint32_t size) {
  return GetProfileStringA("windows", "device", fallback, out, size);
}

static PrinterDC Win32CreateDC(const char *driver, const char *device, const char *port) {
  return CreateDCA(driver, device, port, nullptr);
}

// The request is packed on 32-bit systems, 66 bytes on every one, and
// aligned on x64, 120 bytes. The device mode and names the dialog hands
// back are not kept, so they are released.
static_assert(sizeof(PRINTDLGA) == (sizeof(void *) == 4 ? 66 : 120), "PRINTDLGA as Windows lays it out");
static PrinterDC Win32PrintSetup() {
  PRINTDLGA request = {};
  request.lStructSize = sizeof request;
  request.Flags = PD_RETURNDC | PD_PRINTSETUP;
  request.nCopies = 1;
  PrintDlgA(&request);
  if (request.hDevMode) GlobalFree(request.hDevMode);
  if (request.hDevNames) GlobalFree(request.hDevNames);
  return request.hDC;
}

static int Win32DeleteDC(PrinterDC dc) { return DeleteDC(Dc(dc)); }

static void *Win32CreatePrintWindow(DialogProcedure procedure) {
  printDialogProcedure = procedure;   // before the dialog's first message
  return CreateDialogParamA(static_cast<HINSTANCE>(LibraryInstance()), "PRINTDIALOG", nullptr, PrintDialogThunk, 0);
}

static void Win32DestroyPrintWindow(void *window) { DestroyWindow(static_cast<HWND>(window)); }

static int Win32TakeMessage(void *printWindow) {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return 0;
  if (!printWindow || !IsDialogMessageA(static_cast<HWND>(printWindow), &message)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 1;
}

static int Win32SetAbortProc(PrinterDC dc, AbortProcedure procedure) {
  abortProcedure = procedure;
  return Escape(Dc(dc), SETABORTPROC, 0, reinterpret_cast<LPCSTR>(AbortThunk), nullptr);
}

static int Win32StartDoc(PrinterDC dc, const char *documentName) {
  DOCINFOA document = {sizeof document, documentName, nullptr, nullptr, 0};
  return StartDocA(Dc(dc), &document);
}

static int Win32StartPage(PrinterDC dc) { return StartPage(Dc(dc)); }
static int Win32EndPage(PrinterDC dc) { return EndPage(Dc(dc)); }
static int Win32EndDoc(PrinterDC dc) { return EndDoc(Dc(dc)); }
static int Win32DeviceCaps(PrinterDC dc, int index) { return GetDeviceCaps(Dc(dc), index); }

static int Win32MaxCharWidth(PrinterDC dc) {
  TEXTMETRICA metrics = {};
  GetTextMetricsA(Dc(dc), &metrics);
  return metrics.tmMaxCharWidth;
}

static int Win32DrawText(PrinterDC dc, const char *text, int length, TextRect *rect, uint32_t format) {
  RECT r = {rect->left, rect->top, rect->right, rect->bottom};
  int height = DrawTextA(Dc(dc), text, length, &r, format);
  *rect = {r.left, r.top, r.right, r.bottom};
  return height;
}

const PrinterSeam &SystemPrinter() {
  static const PrinterSeam seam = {
      Win32DeviceEntry,       Win32CreateDC,           Win32PrintSetup,  Win32DeleteDC,
      Win32CreatePrintWindow, Win32DestroyPrintWindow, Win32TakeMessage, Win32SetAbortProc,
      Win32StartDoc,          Win32StartPage,          Win32EndPage,     Win32EndDoc,
      Win32DeviceCaps,        Win32MaxCharWidth,       Win32DrawText,
  };
  return seam;
}
