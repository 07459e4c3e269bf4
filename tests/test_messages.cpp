// The message table, placeholder substitution and the two exports on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvel.h"
#include "status/messages.h"
#include "tests/support.h"

namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&Placeholders, 0, sizeof Placeholders); }
};

TEST_F(MessagesTest, CodeToStringAnswersTheStoredLength) {
  struct Case {
    int id;
    const char *text;
    int length;
  } cases[] = {
      {225, "Transmission successful", 23},
      {100, "Can't initialize COM", 22},   // the empty "$P" removes the placeholder
      {401, "Registration successful!", 24},
      {509, "Maximum file size exceeded!", 27},
      {315, "", 0},   // reported by the hang-up, but the table has no text
      {110, "", 0},
      {0, "", 0},
  };
  for (const Case &c : cases) {
    char out[81];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Korvel_CodeToString(c.id, out), c.length) << c.id;
    EXPECT_STREQ(out, c.text) << c.id;
  }
}

TEST_F(MessagesTest, EveryEvenMessageHasAPlaceholderAndNoOddOneHas) {
  int count = 0;
  for (int id = 1; id < 1000; ++id) {
    char out[81];
    SetPlaceholder(Placeholders.port, "$P");   // keep the placeholders visible
    int n = Korvel_CodeToString(id, out);
    if (n == 0) continue;
    ++count;
    bool raw = std::strchr(out, '$') != nullptr || n != static_cast<int>(std::strlen(out));
    EXPECT_EQ(raw, id % 2 == 0) << id << ": " << out;
    EXPECT_LE(n, 80);
  }
  EXPECT_EQ(count, 62);   // 48 of the modem and card, 14 of the network modem
}

TEST_F(MessagesTest, PlaceholdersTakeTheCurrentValues) {
  SetPlaceholder(Placeholders.port, "2");
  SetPlaceholder(Placeholders.baud, "2400");
  char out[81];
  Korvel_CodeToString(104, out);
  EXPECT_STREQ(out, "Looking for modem on COM2 at 2400 baud.");

  SetPlaceholder(Placeholders.acks, "0");
  SetPlaceholder(Placeholders.naks, "0");
  Korvel_CodeToString(222, out);
  EXPECT_STREQ(out, " bytes received (0 ACK) (0 NAK)");   // "$S" is empty after a transmission
}

TEST_F(MessagesTest, StringSubReplacesOnlyTheFirstOccurrence) {
  SetPlaceholder(Placeholders.port, "3");
  char text[81] = "COM$P and COM$P";
  Korvel_StringSub(text);
  EXPECT_STREQ(text, "COM3 and COM$P");
}

TEST_F(MessagesTest, StringSubFollowsTheOrderOfSubstitution) {
  // "$#" comes first; a "$P" inside its value is then found by the "$P" step.
  SetPlaceholder(Placeholders.phone, "555$P");
  SetPlaceholder(Placeholders.port, "1");
  char text[81] = "$P call $#";
  Korvel_StringSub(text);
  EXPECT_STREQ(text, "1 call 555$P");

  SetPlaceholder(Placeholders.phone, "$P9");
  char first[81] = "call $# on $P";
  Korvel_StringSub(first);
  EXPECT_STREQ(first, "call 19 on $P");
}

TEST_F(MessagesTest, LongTextsAreCutOnlyWhenSomethingIsReplaced) {
  std::string plain(200, 'a');
  char buffer[256];
  std::strcpy(buffer, plain.c_str());
  Korvel_StringSub(buffer);
  EXPECT_EQ(std::string(buffer), plain);

  SetPlaceholder(Placeholders.file, "card.txt");
  std::strcpy(buffer, ("$F" + plain).c_str());
  Korvel_StringSub(buffer);
  EXPECT_EQ(std::string(buffer), ("card.txt" + plain).substr(0, 80));

  // A placeholder beyond the 80th character goes with everything after it.
  std::string late = std::string(90, 'b') + "$F" + "tail";
  std::memset(buffer, 'z', sizeof buffer);
  std::strcpy(buffer, late.c_str());
  Korvel_StringSub(buffer);
  EXPECT_EQ(std::string(buffer), std::string(80, 'b'));
  EXPECT_EQ(buffer[95], late[95]) << "only the first 81 bytes are written";
}

TEST_F(MessagesTest, ReplacePlaceholderAnswers) {
  char text[81] = "speed $B";
  EXPECT_EQ(ReplacePlaceholder(text, "$P", "1"), 1);
  EXPECT_STREQ(text, "speed $B");
  EXPECT_EQ(ReplacePlaceholder(text, "$B", "9600"), 0);
  EXPECT_STREQ(text, "speed 9600");
}

TEST_F(MessagesTest, WithoutAWorkingCopyThatPlaceholderStays) {
  SetPlaceholder(Placeholders.port, "4");
  SetPlaceholder(Placeholders.baud, "1200");
  HeapProbe heap;
  heap.FailAt(1);   // the "$P" step's copy; "$#" finds nothing and asks for none
  char text[81] = "COM$P at $B";
  Korvel_StringSub(text);
  EXPECT_STREQ(text, "COM$P at 1200");
  EXPECT_EQ(heap.Outstanding(), 0);
}

TEST_F(MessagesTest, SetPlaceholderCutsToTheField) {
  std::string number(60, '7');
  SetPlaceholder(Placeholders.phone, number.c_str());
  EXPECT_EQ(std::strlen(Placeholders.phone), 39u);
  SetPlaceholder(Placeholders.file, number.c_str(), 10);
  EXPECT_EQ(std::string(Placeholders.file), number.substr(0, 10));
}

}   // namespace
