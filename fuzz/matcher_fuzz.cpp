// Fuzzes ttrap: patterns and a received byte stream from the input. What it
// answers must be true of the bytes it took: the pattern it names ends them.
// While no slide of its window has happened (at most 113 bytes taken) it must
// also stop at the first byte where any pattern ends, naming the first such
// pattern given.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fake_line.h"
#include "modem/matcher.h"
#include "shared/flags.h"

// Patterns hold no NUL, so a tail that holds one never equals them, as in ttrap.
static bool EndsWith(const std::string &text, const std::string &pattern) {
  return pattern.size() <= text.size() && text.compare(text.size() - pattern.size(), pattern.size(), pattern) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    fuzzline::drained = [] { AbortInEffect = 1; };   // the input is used up: end the wait
    return fuzzline::Open(nullptr);
  }();
  if (!ready || size < 2) return 0;
  size_t at = 0;
  int count = 1 + data[at++] % 10;
  std::vector<std::string> patterns;
  for (int i = 0; i < count && at < size; ++i) {
    size_t length = 1 + data[at++] % 14;
    std::string p;
    for (; p.size() < length && at < size; ++at) p += static_cast<char>(data[at] ? data[at] : 1);
    if (p.empty()) break;
    patterns.push_back(p);
  }
  if (patterns.empty()) return 0;
  std::string &stream = fuzzline::incoming;
  stream.assign(reinterpret_cast<const char *>(data + at), size - at);
  fuzzline::taken = 0;
  AbortInEffect = 0;

  std::vector<const char *> list;
  for (const std::string &pattern : patterns) list.push_back(pattern.c_str());
  Heard heard = ttrap(0, list);
  int answer = static_cast<int>(heard);
  AbortInEffect = 0;

  std::string got = stream.substr(0, fuzzline::taken);
  if (answer >= 0 && answer < static_cast<int>(patterns.size())) {
    // The pattern ends what was taken.
    if (!EndsWith(got, patterns[answer])) std::abort();
  } else if (heard != Heard::kAborted) {
    std::abort();
  }
  if (got.size() <= 113) {
    // Without a slide nothing is lost: the first end of any pattern wins.
    for (size_t n = 1; n <= got.size(); ++n) {
      std::string prefix = got.substr(0, n);
      for (size_t i = 0; i < patterns.size(); ++i) {
        if (EndsWith(prefix, patterns[i])) {
          if (static_cast<int>(i) != answer || n != got.size()) std::abort();
          return 0;
        }
      }
    }
    if (heard != Heard::kAborted) std::abort();
  }
  return 0;
}
