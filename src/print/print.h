// Card printing: the card file printed on the default printer or on one the
// user picks, with the print window's Abort button.
#pragma once
#include <cstdint>

#include "platform/printer.h"

extern int32_t PrintAbortFlag;   // set by the Abort button, cleared by every print
extern void *PrintWindow;        // PRINTDIALOG while a print runs
extern char PrinterEntry[80];    // the system profile's "device" entry

PrinterDC OpenPrinterDC(int32_t ask);
int32_t PrintTextFile(PrinterDC dc, const char *file);
int PrintDialogProc(uint32_t message, uintptr_t wParam, intptr_t lParam);
int PrintAbortProc(PrinterDC dc, int error);
