// Placeholder until the printing backend lands.
#include "platform/printer.h"

const PrinterSeam &SystemPrinter() {
  static const PrinterSeam seam = {};
  return seam;
}
