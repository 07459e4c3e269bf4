// The Linux printer device context: a CUPS destination with its default
// media, the monospaced font the card is laid out in, and the job being
// printed (its CUPS job and the PDF its pages are drawn into). Device units
// are 1/600 inch, fine enough that rounding never changes a layout; the
// origin is the corner of the printable area, as on a Windows printer.
#pragma once
#include <cairo.h>
#include <cups/cups.h>
#include <pango/pango.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/printer.h"

constexpr double kUnitsPerInch = 600;

struct TextSize {
  int lines, width;   // width in device units
};

// A file line laid out alone in the width of the printer's layouts: the
// layouts it was measured in are the layouts drawn. One layout, or for a
// line too long for pango's units several in turn: every row of each but
// its last, which the next begins with, and every row of the last.
struct LaidOutLine {
  std::vector<PangoLayout *> layouts;
  TextSize size;
};

struct CupsPrinter {
  cups_dest_t *dest = nullptr;
  http_t *http = nullptr;
  cups_dinfo_t *info = nullptr;
  double pageWidth = 0, pageHeight = 0;   // points
  double originX = 0, originY = 0;        // the printable area's corner, points
  int horzRes = 0, vertRes = 0;           // the printable area, device units

  PangoFontMap *fontMap = nullptr;
  PangoContext *context = nullptr;
  int maxCharWidth = 0;
  int lineHeight = 0, baseline = 0;                       // device units
  std::string utf8;                                       // the text of the last line looked up
  std::unordered_map<std::string, LaidOutLine> laidOut;   // by their text, in laidOutWidth
  std::vector<PangoLayout *> spareLayouts;                // given back by laidOut, to be reused
  int laidOutWidth = 0;

  AbortProcedure abortProc = nullptr;
  int jobId = 0;            // 0: no job
  bool jobFailed = false;   // cancelled or broken: every later page call fails
  std::string title;
  cairo_surface_t *surface = nullptr;
  cairo_t *cr = nullptr;
  std::vector<unsigned char> pdf;
};

// The font and layout of a printer whose page size is set; false when
// pango cannot give them.
bool OpenPrintText(CupsPrinter *printer);
void ClosePrintText(CupsPrinter *printer);
int PrintDrawText(CupsPrinter *printer, const char *text, int length, TextRect *rect, uint32_t format);
// 8-bit card text (Windows-1252) as UTF-8, one character per byte.
void AppendCardText(std::string *out, const char *text, int length);
