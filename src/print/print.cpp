// Korvel_Print: the card file spooled as one print job, page by page, while
// the print window PRINTDIALOG offers an Abort button. The job's state is
// its own: a print shares nothing with a transmission.
#include "print/print.h"

#include <cstring>

#include "korvel.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "print/pages.h"

int32_t PrintAbortFlag = 0;
void *PrintWindow = nullptr;
char PrinterEntry[80];

constexpr uint32_t kCommand = 0x0111;   // WM_COMMAND
constexpr uintptr_t kAbortButton = 100;
constexpr int kSeekStart = 0, kSeekEnd = 2;
constexpr uint32_t kReadError = 0xFFFFFFFF;   // HFILE_ERROR from _lread
constexpr int kStartDocError = -1;            // SP_ERROR

// Cuts the next name out of the entry: after any characters of skip, up to
// the first of stops. Answers null when there is none.
static char *TakeName(char *&cursor, const char *skip, const char *stops) {
  while (*cursor && std::strchr(skip, *cursor)) ++cursor;
  char *name = cursor;
  while (*cursor && !std::strchr(stops, *cursor)) ++cursor;
  if (cursor == name) return nullptr;
  if (*cursor) *cursor++ = '\0';
  return name;
}

// The entry reads "device,driver,port"; a device name may hold spaces, the
// driver and the port end at one.
PrinterDC OpenPrinterDC(int32_t ask) {
  if (ask) return Printer().PrintSetup();
  Printer().DeviceEntry(",,,", PrinterEntry, sizeof PrinterEntry);
  char *cursor = PrinterEntry;
  char *device = TakeName(cursor, ",", ",");
  char *driver = device ? TakeName(cursor, ", ", ", ") : nullptr;
  char *port = driver ? TakeName(cursor, ", ", ", ") : nullptr;
  if (!port) return nullptr;
  return Printer().CreateDC(driver, device, port);
}

int PrintDialogProc(uint32_t message, uintptr_t wParam, intptr_t) {
  if (message != kCommand || wParam != kAbortButton) return 0;
  PrintAbortFlag = 1;
  return 1;
}

// Keeps the thread's windows alive while pages spool; after Abort it cancels
// the job at once, and at every later call.
int PrintAbortProc(PrinterDC, int) {
  while (!PrintAbortFlag && Printer().TakeMessage(PrintWindow)) {
  }
  return PrintAbortFlag ? 0 : 1;
}

// A lost length or a failed read would print an empty card as if it were
// the file: both answer 101.
int32_t PrintTextFile(PrinterDC dc, const char *file) {
  const FilesSeam &files = Files();
  const MemorySeam &memory = Memory();
  FileHandle handle = files.OpenFile(file);
  if (handle == kNoFile) return KORVEL_NO_FILE;
  int32_t length = files.Seek(handle, 0, kSeekEnd);
  if (length < 0 || files.Seek(handle, 0, kSeekStart) != 0) {
    files.Close(handle);
    return KORVEL_NO_FILE;
  }
  // Ten NUL bytes beyond the file end the text, even if the file grew.
  void *block = memory.AllocMovable(static_cast<uint32_t>(length) + 10);
  char *text = block ? static_cast<char *>(memory.LockMovable(block)) : nullptr;
  if (!text) {
    if (block) memory.FreeMovable(block);
    files.Close(handle);
    return KORVEL_NO_MEMORY;
  }
  int32_t result = KORVEL_NO_FILE;
  if (files.Read(handle, text, static_cast<uint32_t>(length) + 4) != kReadError) {
    const PrinterSeam &printer = Printer();
    int pageHeight = printer.DeviceCaps(dc, kVertRes);
    int right = printer.DeviceCaps(dc, kHorzRes) - 4 * printer.MaxCharWidth(dc);
    PrintPages(dc, text, pageHeight, right);
    result = KORVEL_OK;
  }
  memory.UnlockMovable(block);
  memory.FreeMovable(block);
  files.Close(handle);
  return result;
}

int32_t Korvel_Print(const char *file, int32_t ask) {
  const PrinterSeam &printer = Printer();
  PrinterDC dc = OpenPrinterDC(ask);
  if (!dc) return KORVEL_NO_PRINTER;

  PrintAbortFlag = 0;
  PrintWindow = printer.CreatePrintWindow(PrintDialogProc);
  printer.SetAbortProc(dc, PrintAbortProc);
  int32_t result = printer.StartDoc(dc, file);
  if (result > 0) {
    printer.StartPage(dc);
    result = PrintTextFile(dc, file);
    if (printer.EndPage(dc) < 0) result = KORVEL_PRINTER_ERROR;
    if (printer.EndDoc(dc) < 0) result = KORVEL_PRINTER_ERROR;
  } else if (result == 0) {
    result = kStartDocError;   // 0 would read as a printed card
  }
  printer.DeleteDC(dc);
  if (PrintWindow) printer.DestroyPrintWindow(PrintWindow);
  PrintWindow = nullptr;
  return PrintAbortFlag ? KORVEL_ABORTED : result;
}
