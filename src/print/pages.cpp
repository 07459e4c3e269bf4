// The page loop. A page takes the longest of its candidate pieces that fits
// the page: the whole rest of the text, or the text up to the end of one of
// its non-empty lines; the line breaks after the piece begin the next page.
//
// A piece's height only grows with its length, since the wrap of a line does
// not depend on the lines after it. So rather than measuring the candidates
// from the longest down, which lays out the whole rest of the card once per
// line dropped, the loop searches them from a guess (the number of lines the
// last page took), galloping and then halving. That measures a few pieces of
// at most about two pages each per page, and gives the same page.
//
// Every measurement starts from the full text rectangle, and the page is
// drawn in the rectangle that its piece's measurement left, so it wraps as it
// was measured. A word wider than the line widens that rectangle; the drawing
// keeps to the line's width, so the rest of the page does not spread out to
// that word's width.
#include "print/pages.h"

#include <cstring>
#include <vector>

namespace {

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// The page being fitted. Candidates are numbered from 1 in the order of the
// ends of the non-empty lines; the whole rest comes after the last of them,
// and 0 is the empty piece, which is never measured.
struct Fit {
  PrinterDC dc;
  const char *text;   // from the start of the page
  int32_t length;     // of the rest of the text
  int pageHeight;
  int right;
  std::vector<int32_t> &ends;   // piece lengths that end a non-empty line, found so far
  int32_t scanned = 0;
  bool complete = false;   // every line end of the rest is in ends
  TextRect chosen{};       // as the measurement of the longest fitting piece left it
};

// Finds line ends until there are want of them or the text ends; answers how
// many there are.
int32_t FindEnds(Fit &f, int32_t want) {
  while (static_cast<int32_t>(f.ends.size()) < want && f.scanned < f.length) {
    int32_t p = f.scanned++;
    if (p > 0 && IsBreak(f.text[p]) && !IsBreak(f.text[p - 1])) f.ends.push_back(p);
  }
  if (f.scanned == f.length) f.complete = true;
  return static_cast<int32_t>(f.ends.size());
}

int32_t Count(const Fit &f) { return static_cast<int32_t>(f.ends.size()); }
bool IsWhole(const Fit &f, int32_t i) { return f.complete && i == Count(f) + 1; }
int32_t PieceLength(const Fit &f, int32_t i) {
  if (i == 0) return 0;
  return i <= Count(f) ? f.ends[i - 1] : f.length;
}

// Candidate i, or the nearest one that exists. The whole rest is taken only
// once the last line end fits, so it is measured only when it may be chosen.
int32_t Clamp(Fit &f, int32_t i, int32_t fitting) {
  int32_t count = FindEnds(f, i);
  if (i <= count) return i;
  return fitting == count ? count + 1 : count;
}

bool FitsLength(Fit &f, int32_t length) {
  TextRect rect = {0, 0, f.right, f.pageHeight};
  int height = Printer().DrawText(f.dc, f.text, length, &rect, kMeasureFlags);
  // An empty rest ends the text whatever it measures.
  if (height > f.pageHeight && length > 0) return false;
  f.chosen = rect;
  return true;
}

bool Fits(Fit &f, int32_t i) { return FitsLength(f, PieceLength(f, i)); }

// Answers the longest candidate that fits, 0 when not even the first does.
int32_t Search(Fit &f, int32_t guess) {
  int32_t fitting = 0, tooTall = 0;   // 0: no tall one known, the whole rest fits
  int32_t i = Clamp(f, guess, fitting);
  if (Fits(f, i)) {
    fitting = i;
    for (int32_t step = 1; !IsWhole(f, fitting); step *= 2) {
      i = Clamp(f, fitting + step, fitting);
      if (!Fits(f, i)) {
        tooTall = i;
        break;
      }
      fitting = i;
    }
  } else {
    tooTall = i;
    for (int32_t step = 1; tooTall - step > 0; step *= 2) {
      i = tooTall - step;
      if (Fits(f, i)) {
        fitting = i;
        break;
      }
      tooTall = i;
    }
  }
  if (tooTall == 0) return fitting;
  while (tooTall - fitting > 1) {
    int32_t middle = fitting + (tooTall - fitting) / 2;
    if (Fits(f, middle))
      fitting = middle;
    else
      tooTall = middle;
  }
  return fitting;
}

// The first line is taller than the page by itself: as much of it as fits,
// and at least one character, so that every page moves the print on.
int32_t LongestPrefix(Fit &f) {
  int32_t fitting = 0, tooTall = PieceLength(f, 1);
  while (tooTall - fitting > 1) {
    int32_t middle = fitting + (tooTall - fitting) / 2;
    if (FitsLength(f, middle))
      fitting = middle;
    else
      tooTall = middle;
  }
  if (fitting > 0) return fitting;
  TextRect rect = {0, 0, f.right, f.pageHeight};
  Printer().DrawText(f.dc, f.text, 1, &rect, kMeasureFlags);
  f.chosen = rect;
  return 1;
}

}   // namespace

void PrintPages(PrinterDC dc, const char *text, int pageHeight, int right) {
  std::vector<int32_t> ends;
  int32_t rest = static_cast<int32_t>(std::strlen(text));
  int32_t guess = 1;
  for (;;) {
    ends.clear();
    Fit f{dc, text, rest, pageHeight, right, ends};
    int32_t candidate = Search(f, guess);
    int32_t length = candidate > 0 ? PieceLength(f, candidate) : LongestPrefix(f);
    guess = candidate > 0 ? candidate : 1;

    TextRect rect = f.chosen;
    if (rect.right > right) rect.right = right;
    Printer().DrawText(dc, text, length, &rect, kDrawFlags);
    if (length == rest) return;
    text += length;
    rest -= length;
    Printer().EndPage(dc);
    Printer().StartPage(dc);
  }
}
