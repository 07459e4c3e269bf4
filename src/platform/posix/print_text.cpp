// The card's text on a Linux printer: pango lays it out in a monospaced
// font with the rules the card's page loop counts on (word wrap within the
// width, a word longer than a line broken, tabs at the default stops, no
// markup and no "&" prefixes, line breaks only at CR LF, CR or LF), and
// cairo draws it on the current PDF page. Measuring and drawing use the one
// layout, so a page drawn is the page measured.
#include <pango/pangocairo.h>

#include <algorithm>

#include "platform/posix/print_dc.h"
#include "shared/windows1252.h"

constexpr const char *kCardFont = "Monospace 12";
constexpr size_t kMeasuredLines = 20000;   // bounds the memory of long cards

void AppendCardText(std::string *out, const char *text, int length) {
  for (int i = 0; i < length; ++i) AppendUtf8(out, Windows1252(static_cast<unsigned char>(text[i])));
}

bool OpenPrintText(CupsPrinter *printer) {
  // A font map of the printer's own: its caches go with the printer.
  printer->fontMap = pango_cairo_font_map_new();
  printer->context = pango_font_map_create_context(printer->fontMap);
  if (!printer->context) return false;
  // One layout unit is one device unit; no hinting, so widths do not depend
  // on the surface drawn on.
  pango_cairo_context_set_resolution(printer->context, kUnitsPerInch);
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(printer->context, options);
  cairo_font_options_destroy(options);

  PangoFontDescription *font = pango_font_description_from_string(kCardFont);
  pango_context_set_font_description(printer->context, font);
  PangoFontMetrics *metrics = pango_context_get_metrics(printer->context, font, nullptr);
  pango_font_description_free(font);
  // A monospaced font: every character is as wide as the widest.
  printer->maxCharWidth = PANGO_PIXELS_CEIL(pango_font_metrics_get_approximate_char_width(metrics));
  printer->baseline = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics));
  printer->lineHeight = printer->baseline + PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);

  printer->layout = pango_layout_new(printer->context);
  pango_layout_set_wrap(printer->layout, PANGO_WRAP_WORD_CHAR);
  return printer->maxCharWidth > 0 && printer->lineHeight > 0;
}

void ClosePrintText(CupsPrinter *printer) {
  if (printer->layout) g_object_unref(printer->layout);
  if (printer->context) g_object_unref(printer->context);
  if (printer->fontMap) g_object_unref(printer->fontMap);
  printer->layout = nullptr;
  printer->context = nullptr;
  printer->fontMap = nullptr;
}

// One file line laid out alone in the layout's width.
static TextSize MeasureLine(CupsPrinter *printer, const char *text, int length) {
  printer->utf8.clear();
  AppendCardText(&printer->utf8, text, length);
  auto known = printer->measured.find(printer->utf8);
  if (known != printer->measured.end()) return known->second;
  pango_layout_set_text(printer->layout, printer->utf8.data(), static_cast<int>(printer->utf8.size()));
  PangoRectangle logical;
  pango_layout_get_extents(printer->layout, nullptr, &logical);
  TextSize size = {pango_layout_get_line_count(printer->layout), PANGO_PIXELS_CEIL(logical.x + logical.width)};
  if (printer->measured.size() >= kMeasuredLines) printer->measured.clear();
  printer->measured.emplace(printer->utf8, size);
  return size;
}

// Each file line wraps on its own, and lines are a whole number of units
// apart, as a printer font's are: a piece is as high as the sum of its
// lines. The page loop measures the same lines again and again, so each is
// laid out once for the width.
static TextSize MeasureLines(CupsPrinter *printer, const char *text, int length, int width) {
  if (width != printer->measuredWidth) {
    printer->measured.clear();
    printer->measuredWidth = width;
  }
  TextSize total = {0, 0};
  int start = 0;
  for (int i = 0;; ++i) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    TextSize line = MeasureLine(printer, text + start, i - start);
    total.lines += line.lines;
    total.width = std::max(total.width, line.width);
    if (i == length) return total;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
}

int PrintDrawText(CupsPrinter *printer, const char *text, int length, TextRect *rect, uint32_t format) {
  if (length < 0) length = static_cast<int>(std::char_traits<char>::length(text));
  int width = rect->right - rect->left;
  if (length == 0) {
    if (format & ~kDrawFlags) {
      rect->right = rect->left;
      rect->bottom = rect->top;
    }
    return 0;
  }
  // Only lines with something after their break count: pango would lay an
  // empty line out after a final break, which DrawTextA does not.
  if (text[length - 1] == '\n' || text[length - 1] == '\r') {
    --length;
    if (length > 0 && text[length] == '\n' && text[length - 1] == '\r') --length;
  }
  pango_layout_set_width(printer->layout, width > 0 ? width * PANGO_SCALE : -1);
  if (format & ~kDrawFlags) {   // DT_CALCRECT
    TextSize size = MeasureLines(printer, text, length, width);
    rect->right = rect->left + size.width;
    rect->bottom = rect->top + size.lines * printer->lineHeight;
    return size.lines * printer->lineHeight;
  }
  printer->utf8.clear();
  AppendCardText(&printer->utf8, text, length);
  pango_layout_set_text(printer->layout, printer->utf8.data(), static_cast<int>(printer->utf8.size()));
  int height = pango_layout_get_line_count(printer->layout) * printer->lineHeight;
  if (printer->cr && !printer->jobFailed) {
    cairo_save(printer->cr);
    cairo_translate(printer->cr, printer->originX, printer->originY);
    cairo_scale(printer->cr, 72 / kUnitsPerInch, 72 / kUnitsPerInch);
    PangoLayoutIter *line = pango_layout_get_iter(printer->layout);
    int y = rect->top;
    do {
      cairo_move_to(printer->cr, rect->left, y + printer->baseline);
      pango_cairo_show_layout_line(printer->cr, pango_layout_iter_get_line_readonly(line));
      y += printer->lineHeight;
    } while (pango_layout_iter_next_line(line));
    pango_layout_iter_free(line);
    cairo_restore(printer->cr);
  }
  return height;
}
