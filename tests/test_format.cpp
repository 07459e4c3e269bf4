// The bounded formatter of debugging texts.
#include <gtest/gtest.h>

#include <string>

#include "status/format.h"

namespace {

TEST(FormatTest, Conversions) {
  char out[64];
  // In each case the comma operator first formats into out and then yields out, which got copies
  // as a string before the next case reuses the buffer.
  struct Case {
    std::string got, expected;
  } cases[] = {
      {(FormatTextArgs(out, sizeof out, "Finished search on COM%d", 3), out), "Finished search on COM3"},
      {(FormatTextArgs(out, sizeof out, "%d login errors - Resetting baud rate to %ld baud.", 6, 2400), out),
       "6 login errors - Resetting baud rate to 2400 baud."},
      {(FormatTextArgs(out, sizeof out, "%ld.%02ld", 4, 0), out), "4.00"},
      {(FormatTextArgs(out, sizeof out, "%ld.%02ld", 3, 100), out), "3.100"},
      {(FormatTextArgs(out, sizeof out, ">%s<", "OK"), out), ">OK<"},
      {(FormatTextArgs(out, sizeof out, "%d %u %x %X", -12, 4000000000u, 255, 255), out), "-12 4000000000 ff FF"},
      {(FormatTextArgs(out, sizeof out, "[%5d|%-5d|%05d|%.3s|%c%%]", 42, 42, -42, "abcdef", 'z'), out),
       "[   42|42   |-0042|abc|z%]"},
      {(FormatTextArgs(out, sizeof out, "%d", -2147483647 - 1), out), "-2147483648"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatTest, NeverWritesPastTheBuffer) {
  char out[8] = "zzzzzzz";
  // A size of 5 holds four characters and the terminator. The answer 4 counts what was stored, not
  // the 12 characters of the full text.
  EXPECT_EQ(FormatTextArgs(out, 5, "%s-%d", "abcdef", 12345), 4);
  EXPECT_STREQ(out, "abcd");
  // The array is larger than the size given, so a write past the limit would show here.
  EXPECT_EQ(out[5], 'z');
  EXPECT_EQ(FormatTextArgs(out, 1, "text"), 0);
  EXPECT_STREQ(out, "");
}

}   // namespace
