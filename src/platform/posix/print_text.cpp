// The card's text on a Linux printer: pango lays it out in a monospaced
// font with the rules the card's page loop counts on (word wrap within the
// width, a word longer than a line broken, tabs at the default stops, no
// markup and no "&" prefixes, line breaks only at CR LF, CR or LF), and
// cairo draws it on the current PDF page. Each file line is laid out once,
// alone, and drawn from the layout it was measured in.
#include <pango/pangocairo.h>

#include <algorithm>

#include "platform/posix/print_dc.h"
#include "shared/windows1252.h"

constexpr const char *kCardFont = "Monospace 12";
// Bounds the memory of long cards; far more lines than the few pages that
// one page's fitting measures.
constexpr size_t kLaidOutLines = 2000;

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

  return printer->maxCharWidth > 0 && printer->lineHeight > 0;
}

// Gives every laid-out line's layout back for reuse.
static void ForgetLaidOut(CupsPrinter *printer) {
  for (auto &line : printer->laidOut)
    printer->spareLayouts.insert(printer->spareLayouts.end(), line.second.layouts.begin(), line.second.layouts.end());
  printer->laidOut.clear();
}

void ClosePrintText(CupsPrinter *printer) {
  ForgetLaidOut(printer);
  for (PangoLayout *layout : printer->spareLayouts) g_object_unref(layout);
  printer->spareLayouts.clear();
  if (printer->context) g_object_unref(printer->context);
  if (printer->fontMap) g_object_unref(printer->fontMap);
  printer->context = nullptr;
  printer->fontMap = nullptr;
}

// A layout of the printer's, reused with its text replaced.
static PangoLayout *TakeLayout(CupsPrinter *printer) {
  if (printer->spareLayouts.empty()) {
    PangoLayout *layout = pango_layout_new(printer->context);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
  }
  PangoLayout *layout = printer->spareLayouts.back();
  printer->spareLayouts.pop_back();
  return layout;
}

static void UseWidth(CupsPrinter *printer, int width) {
  if (width == printer->laidOutWidth) return;
  ForgetLaidOut(printer);
  printer->laidOutWidth = width;
}

static int WidthOf(PangoLayout *layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return PANGO_PIXELS_CEIL(logical.x + logical.width);
}

// The characters one layout may hold: pango counts a paragraph's width in
// an int of 1/1024 units before it wraps it, which a line of some 35,000
// characters would overflow. Half of what it holds, for room.
static int LongestLayout(const CupsPrinter *printer) { return (1 << 30) / (printer->maxCharWidth * PANGO_SCALE); }

// The printer's utf8, of length characters, in one layout.
static LaidOutLine LayOutShortLine(CupsPrinter *printer, int length, int width) {
  PangoLayout *layout = TakeLayout(printer);
  // Pango shapes a line twice when it has a width to wrap in; a line that
  // fits is the same line without one, so a line that looks short enough is
  // tried so first.
  bool wraps = width > 0 && static_cast<int64_t>(length) * printer->maxCharWidth > width;
  pango_layout_set_width(layout, wraps ? width * PANGO_SCALE : -1);
  pango_layout_set_text(layout, printer->utf8.data(), static_cast<int>(printer->utf8.size()));
  int laidOutWidth = WidthOf(layout);
  if (!wraps && width > 0 && laidOutWidth > width) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    laidOutWidth = WidthOf(layout);
  }
  return {{layout}, {pango_layout_get_line_count(layout), laidOutWidth}};
}

// The printer's utf8, too long for one layout, in pieces of LongestLayout
// characters: each piece's rows but its last, which may run on into the
// next piece, then the next piece from that row's start. Pango wraps row by
// row, each as far as it fits, so the rows are those of the whole line.
static LaidOutLine LayOutLongLine(CupsPrinter *printer, int width) {
  const std::string &utf8 = printer->utf8;
  const int longest = LongestLayout(printer);
  LaidOutLine line{{}, {0, 0}};
  for (size_t from = 0;;) {
    size_t to = from;
    for (int characters = 0; to < utf8.size() && characters < longest; ++characters)
      to = static_cast<size_t>(g_utf8_next_char(utf8.data() + to) - utf8.data());
    PangoLayout *layout = TakeLayout(printer);
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_text(layout, utf8.data() + from, static_cast<int>(to - from));
    line.layouts.push_back(layout);
    line.size.width = std::max(line.size.width, WidthOf(layout));
    int rows = pango_layout_get_line_count(layout);
    // A piece holds thousands of rows; one that held a single row would
    // begin the next piece where it began.
    if (to == utf8.size() || rows < 2) {
      line.size.lines += rows;
      return line;
    }
    line.size.lines += rows - 1;
    from += static_cast<size_t>(pango_layout_get_line_readonly(layout, rows - 1)->start_index);
  }
}

// One file line laid out alone in laidOutWidth, once: the page loop measures
// the same lines again and again, and draws them after. A line given with its
// break counts the rows before the break only.
static const LaidOutLine &LayOutLine(CupsPrinter *printer, const char *text, int length) {
  printer->utf8.clear();
  AppendCardText(&printer->utf8, text, length);
  auto known = printer->laidOut.find(printer->utf8);
  if (known != printer->laidOut.end()) return known->second;
  if (printer->laidOut.size() >= kLaidOutLines) ForgetLaidOut(printer);
  const int width = printer->laidOutWidth;
  LaidOutLine line = width > 0 && length > LongestLayout(printer) ? LayOutLongLine(printer, width)
                                                                  : LayOutShortLine(printer, length, width);
  if (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --line.size.lines;
  return printer->laidOut.emplace(printer->utf8, std::move(line)).first->second;
}

// Calls visit with each file line of the text and the length of the break
// after it, 0 for the last: lines end at CR LF, CR or LF.
template <typename Visit>
static void ForEachLine(const char *text, int length, Visit visit) {
  int start = 0;
  for (int i = 0;; ++i) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    int breakLength = i == length ? 0 : text[i] == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
    visit(text + start, i - start, breakLength);
    if (i == length) return;
    i += breakLength - 1;
    start = i + 1;
  }
}

// Pango wraps a line that ends in white space otherwise when a break follows
// it; the page has always been drawn with its breaks, so such a line is
// measured and drawn as laid out with its break.
static bool WrapsWithItsBreak(const char *line, int length, int breakLength) {
  return breakLength > 0 && length > 0 && g_unichar_isspace(Windows1252(static_cast<unsigned char>(line[length - 1])));
}

// Each file line wraps on its own, and lines are a whole number of units
// apart, as a printer font's are: a piece is as high as the sum of its lines.
static TextSize MeasureLines(CupsPrinter *printer, const char *text, int length, int width) {
  UseWidth(printer, width);
  TextSize total = {0, 0};
  ForEachLine(text, length, [&](const char *line, int lineLength, int breakLength) {
    if (WrapsWithItsBreak(line, lineLength, breakLength)) lineLength += breakLength;
    TextSize size = LayOutLine(printer, line, lineLength).size;
    total.lines += size.lines;
    total.width = std::max(total.width, size.width);
  });
  return total;
}

static void DrawLayouts(CupsPrinter *printer, const LaidOutLine &laidOut, int x, int y) {
  int left = laidOut.size.lines;
  for (size_t i = 0; i < laidOut.layouts.size() && left > 0; ++i) {
    PangoLayout *layout = laidOut.layouts[i];
    bool last = i + 1 == laidOut.layouts.size();
    int rows = std::min(left, pango_layout_get_line_count(layout) - (last ? 0 : 1));
    PangoLayoutIter *line = pango_layout_get_iter(layout);
    for (int row = 0; row < rows; ++row) {
      cairo_move_to(printer->cr, x, y + printer->baseline);
      pango_cairo_show_layout_line(printer->cr, pango_layout_iter_get_line_readonly(line));
      y += printer->lineHeight;
      pango_layout_iter_next_line(line);
    }
    pango_layout_iter_free(line);
    left -= rows;
  }
}

// Draws the lines as they were measured. The page loop draws in the width of
// the piece's widest line, no wider than the width measured in: a line that
// wrapped within the measured width and is no wider than the drawing's wraps
// the same in both. Any other line is laid out in the drawing's width.
static int DrawLines(CupsPrinter *printer, const char *text, int length, const TextRect &rect) {
  int width = rect.right - rect.left;
  bool drawing = printer->cr && !printer->jobFailed;
  if (drawing) {
    cairo_save(printer->cr);
    cairo_translate(printer->cr, printer->originX, printer->originY);
    cairo_scale(printer->cr, 72 / kUnitsPerInch, 72 / kUnitsPerInch);
  }
  int y = rect.top;
  ForEachLine(text, length, [&](const char *line, int lineLength, int breakLength) {
    if (WrapsWithItsBreak(line, lineLength, breakLength)) lineLength += breakLength;
    const LaidOutLine *laidOut = &LayOutLine(printer, line, lineLength);
    if (width != printer->laidOutWidth && (width > printer->laidOutWidth || laidOut->size.width > width)) {
      UseWidth(printer, width);
      laidOut = &LayOutLine(printer, line, lineLength);
    }
    if (drawing) DrawLayouts(printer, *laidOut, rect.left, y);
    y += laidOut->size.lines * printer->lineHeight;
  });
  if (drawing) cairo_restore(printer->cr);
  return y - rect.top;
}

int PrintDrawText(CupsPrinter *printer, const char *text, int length, TextRect *rect, uint32_t format) {
  if (length < 0) length = static_cast<int>(std::char_traits<char>::length(text));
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
  if (format & ~kDrawFlags) {   // DT_CALCRECT
    TextSize size = MeasureLines(printer, text, length, rect->right - rect->left);
    rect->right = rect->left + size.width;
    rect->bottom = rect->top + size.lines * printer->lineHeight;
    return size.lines * printer->lineHeight;
  }
  return DrawLines(printer, text, length, *rect);
}
