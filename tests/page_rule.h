// For the tests and the benchmark of the page loop: a printer whose text
// measuring and drawing lays text out the way DrawTextA does, and the page
// rule in its plain form, which re-measures the whole rest of the text and
// drops one line from its end at a time until the rest fits.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/printer.h"

namespace layout {

constexpr int kLineHeight = 10;
constexpr int kTabStop = 80;   // eight average characters

inline int CharWidth(char c) {
  if (c == 'M' || c == 'W') return 16;
  if (c == 'i' || c == 'l' || c == '.') return 4;
  return 10;
}
inline bool IsBreak(char c) { return c == '\r' || c == '\n'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One file line wrapped at words within width; answers its rows and widens
// extent to its widest row. Blanks that end a row take no room; a word
// wider than the row stands alone on its row and sticks out.
inline int WrapLine(const char *s, int n, int width, int &extent) {
  int rows = 1, x = 0;   // x: where the row's last word ends
  for (int i = 0; i < n;) {
    int at = x;
    for (; i < n && IsBlank(s[i]); ++i) at = s[i] == ' ' ? at + 10 : (at / kTabStop + 1) * kTabStop;
    if (i == n) break;
    int word = 0;
    for (; i < n && !IsBlank(s[i]); ++i) word += CharWidth(s[i]);
    if (x > 0 && at + word > width) {
      extent = std::max(extent, x);
      ++rows;
      at = 0;
    }
    x = at + word;
  }
  extent = std::max(extent, x);
  return rows;
}

// The rows of text: CR LF, a lone CR and a lone LF each end a line; the
// break that ends the text opens no new row.
inline int Rows(const char *text, int length, int width, int &extent) {
  int rows = 0;
  for (int p = 0; p < length;) {
    int end = p;
    while (end < length && !IsBreak(text[end])) ++end;
    rows += WrapLine(text + p, end - p, width, extent);
    if (end < length) end += text[end] == '\r' && end + 1 < length && text[end + 1] == '\n' ? 2 : 1;
    p = end;
  }
  return rows;
}

struct Draw {
  std::string piece;
  TextRect rect;
  bool operator==(const Draw &o) const {
    return piece == o.piece && rect.left == o.rect.left && rect.top == o.rect.top && rect.right == o.rect.right &&
           rect.bottom == o.rect.bottom;
  }
};

// What the printer was given: the pieces drawn on each page.
inline std::vector<std::vector<Draw>> pages;
inline long measurements = 0;
inline long long measuredChars = 0;
inline int wrongFlags = 0;   // calls with flags other than the card's layout

inline void Reset() {
  pages.assign(1, {});
  measurements = 0;
  measuredChars = 0;
  wrongFlags = 0;
}

inline int DrawText(PrinterDC, const char *text, int length, TextRect *rect, uint32_t format) {
  int extent = 0;
  int height = Rows(text, length, rect->right - rect->left, extent) * kLineHeight;
  if (format == kMeasureFlags) {
    ++measurements;
    measuredChars += length;
    rect->right = rect->left + extent;
    rect->bottom = rect->top + height;
  } else if (format == kDrawFlags) {
    pages.back().push_back({std::string(text, length), *rect});
  } else {
    ++wrongFlags;
  }
  return height;
}

inline int StartPage(PrinterDC) {
  pages.emplace_back();
  return 1;
}
inline int EndPage(PrinterDC) { return 1; }

// A printer that only lays out pages.
inline PrinterSeam Seam() {
  PrinterSeam seam = {};
  seam.DrawText = DrawText;
  seam.StartPage = StartPage;
  seam.EndPage = EndPage;
  return seam;
}

// The rule as plainly stated, with one rectangle for every measurement and
// the drawing of a page. draw(text, length, rect, format) measures or draws
// as DrawTextA does; nextPage() ends the page and starts the next. holdWidth
// keeps the rectangle to the line's width after each measurement, as if no
// word were wider than the line. Answers false where the rule never ends:
// the first line of a page taller than the page, before that page is drawn.
template <typename DrawFunction, typename NextPageFunction>
bool RulePages(DrawFunction draw, NextPageFunction nextPage, const char *text, int pageHeight, int right,
               bool holdWidth = false) {
  int32_t position = 0, end = static_cast<int32_t>(std::strlen(text));
  for (;;) {
    TextRect rect = {0, 0, right, pageHeight};
    int32_t length = end - position;
    bool more = false;
    for (;;) {
      int height = draw(text + position, length, &rect, kMeasureFlags);
      if (holdWidth) rect.right = std::min(rect.right, right);
      if (height <= pageHeight) break;
      while (length > 0 && !IsBreak(text[position + length - 1])) --length;
      while (length > 0 && IsBreak(text[position + length - 1])) --length;
      more = true;
      if (length == 0) break;
    }
    if (more && length == 0) return false;
    draw(text + position, length, &rect, kDrawFlags);
    if (!more) return true;
    position += length;
    nextPage();
  }
}

// The rule over the current printer seam.
inline bool RulePages(PrinterDC dc, const char *text, int pageHeight, int right, bool holdWidth = false) {
  return RulePages(
      [dc](const char *t, int n, TextRect *r, uint32_t format) { return Printer().DrawText(dc, t, n, r, format); },
      [dc] {
        Printer().EndPage(dc);
        Printer().StartPage(dc);
      },
      text, pageHeight, right, holdWidth);
}

}   // namespace layout
