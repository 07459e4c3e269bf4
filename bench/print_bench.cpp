// The page loop's cost: measurements made, characters measured and time for
// cards of 100 to 100,000 lines, against the plain page rule (which measures
// the whole rest of the card once per line it drops) where that finishes in
// reasonable time. Text is laid out by the test printer, 60 rows a page;
// prints, does not judge.
//
// Goal: the loop grows linearly, at most about two measurements per file
// line plus a few per page.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "print/pages.h"
#include "tests/page_rule.h"

namespace {

constexpr int kPageHeight = 60 * layout::kLineHeight;
constexpr int kRight = 700;   // about 70 characters

// Card-like lines: mostly short, some empty, some long enough to wrap.
std::string Card(int lines) {
  std::mt19937 random(lines);
  std::string text;
  for (int i = 0; i < lines; ++i) {
    int words = random() % 10 == 0 ? 30 : static_cast<int>(random() % 9);
    for (int w = 0; w < words; ++w) text += (w ? " " : "") + std::string(1 + random() % 9, 'a' + random() % 26);
    text += "\r\n";
  }
  return text;
}

struct Run {
  long measurements;
  long long chars;
  size_t pages;
  double seconds;
};

template <typename Loop>
Run Measure(const std::string &text, Loop loop) {
  layout::Reset();
  auto start = std::chrono::steady_clock::now();
  loop(text.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {layout::measurements, layout::measuredChars, layout::pages.size(), seconds};
}

}   // namespace

int main() {
  static const PrinterSeam seam = layout::Seam();
  UsePrinter(&seam);
  std::printf("%8s %6s | %10s %7s %12s %7s %9s | %12s %14s %9s | %9s %9s\n", "lines", "pages", "ours:meas", "/line",
              "chars", "/char", "seconds", "rule:meas", "chars", "seconds", "meas x", "time x");
  for (int lines : {100, 1000, 2000, 10000, 100000}) {
    std::string text = Card(lines);
    Run ours = Measure(text, [](const char *t) { PrintPages(nullptr, t, kPageHeight, kRight); });
    std::printf("%8d %6zu | %10ld %7.3f %12lld %7.2f %9.4f |", lines, ours.pages, ours.measurements,
                static_cast<double>(ours.measurements) / lines, ours.chars,
                static_cast<double>(ours.chars) / text.size(), ours.seconds);
    if (lines <= 2000) {
      Run rule = Measure(text, [](const char *t) { layout::RulePages(nullptr, t, kPageHeight, kRight); });
      std::printf(" %12ld %14lld %9.3f | %9.0f %9.0f\n", rule.measurements, rule.chars, rule.seconds,
                  static_cast<double>(rule.measurements) / ours.measurements, rule.seconds / ours.seconds);
    } else {
      std::printf(" %12s %14s %9s |\n", "-", "-", "-");
    }
  }
  UsePrinter(nullptr);
  return 0;
}
