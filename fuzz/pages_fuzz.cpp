// Fuzzes the page loop of card printing with any card, page height and line
// width, over the printer of the page-loop tests that lays text out the way
// DrawTextA does. Every page, every piece drawn and every rectangle it is
// drawn in must be those of the page rule in its plain form (with the
// rectangle held to the line where a word is wider than the line); where
// the plain rule never ends, the pages before that point. The pieces, put
// together, are the card up to its first NUL: nothing lost, nothing twice.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "print/pages.h"
#include "tests/page_rule.h"

namespace {

PrinterDC const kDc = reinterpret_cast<PrinterDC>(0x4DC);
const PrinterSeam kLayout = layout::Seam();

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int pageHeight = 1 + data[0];
  const int right = 20 + (data[1] | data[2] << 8) % 1000;
  std::string card(reinterpret_cast<const char *>(data + 3), size - 3);
  const char *text = card.c_str();
  const std::string printed(text);
  UsePrinter(&kLayout);

  layout::Reset();
  PrintPages(kDc, text, pageHeight, right);
  std::vector<std::vector<layout::Draw>> ours = layout::pages;
  if (layout::wrongFlags) std::abort();

  int extent = 0;
  layout::Rows(text, static_cast<int>(printed.size()), right, extent);
  layout::Reset();
  bool ended = layout::RulePages(kDc, text, pageHeight, right, extent > right);
  std::vector<std::vector<layout::Draw>> rule = layout::pages;
  if (!ended) rule.pop_back();   // started, never drawn

  if (ended ? ours.size() != rule.size() : ours.size() < rule.size()) std::abort();
  if (!std::equal(rule.begin(), rule.end(), ours.begin())) std::abort();
  std::string pieces;
  for (const auto &page : ours) {
    if (page.size() != 1) std::abort();   // one piece drawn on every page
    pieces += page[0].piece;
  }
  if (pieces != printed) std::abort();
  return 0;
}
