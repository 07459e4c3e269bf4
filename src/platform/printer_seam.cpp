// The printer seam's backend: the system's unless another was put in its place.
#include "platform/printer.h"
#include "platform/seam.h"

KORVEL_SEAM(PrinterSeam, Printer, UsePrinter, SystemPrinter)
