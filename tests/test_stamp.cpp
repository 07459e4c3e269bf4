// Stamps through the platform's own profile functions, on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvel.h"
#include "tests/support.h"

namespace {

TEST(StampTest, WriteAndReadBack) {
  std::string profile = TempPath("stamps.ini");
  Korvel_Stamp(profile.c_str(), "Installed", "1999-04-01");
  char out[80];
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Installed", out), 0);
  EXPECT_STREQ(out, "1999-04-01");
  // The stamp was written as "Installed"; asking in lower case must find the same entry.
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "installed", out), 0) << "names are not case-sensitive";
}

// The two limits differ by one: writing accepts 80 characters and refuses 81 with 111, while
// reading returns at most 79, because its 80 bytes include the terminating null.
TEST(StampTest, ValueLengths) {
  std::string profile = TempPath("lengths.ini");
  std::string eighty(80, 'e'), more(81, 'm');
  EXPECT_EQ(Korvel_Stamp(profile.c_str(), "Long", more.c_str()), 111);
  EXPECT_EQ(ReadFileText(profile), "") << "a refused value leaves the file untouched";

  Korvel_Stamp(profile.c_str(), "Long", eighty.c_str());
  // One byte more than a read may fill, so that out[80] can act as a guard; the fill with 'x'
  // makes any write there visible.
  char out[81];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Long", out), 0);
  EXPECT_EQ(std::string(out), eighty.substr(0, 79)) << "at most 79 characters come back";
  EXPECT_EQ(out[80], 'x') << "nothing written past 80 bytes";
}

// A reader can't tell a missing stamp from an empty one: both answer 101 and both clear the
// buffer.
TEST(StampTest, MissingAndEmptyValuesAnswer101) {
  std::string profile = TempPath("missing.ini");
  // Old text in the buffer shows that a failed read really empties it.
  char out[80] = "old";
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Nothing", out), 101);
  EXPECT_STREQ(out, "");

  Korvel_Stamp(profile.c_str(), "Empty", "");
  // The entry is in the file, so the 101 below comes from its empty value and not from a missing
  // name.
  EXPECT_NE(ReadFileText(profile).find("Empty="), std::string::npos);
  std::strcpy(out, "old");
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Empty", out), 101);
  EXPECT_STREQ(out, "");
}

// The file is written directly because Korvel_Stamp would refuse 120 characters. An overlong value
// still counts as success, answering 0 with the first 79.
TEST(StampTest, AValueLongerThan79FromElsewhereIsCut) {
  std::string profile = TempPath("foreign.ini");
  WriteFileText(profile, "[STAMP]\r\nSerial=" + std::string(120, '9') + "\r\n");
  char out[80];
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Serial", out), 0);
  EXPECT_EQ(std::string(out), std::string(79, '9'));
}

// Replaces one entry and adds another in a file that already has a comment and other sections, all
// of which must survive.
TEST(StampTest, AWriteKeepsTheRestOfTheFile) {
  std::string profile = TempPath("kept.ini");
  WriteFileText(
      profile, "; product settings\r\n[Setup]\r\nPath=C:\\PRODUCT\r\n\r\n[STAMP]\r\nFirst=1\r\n\r\n[Other]\r\nx=y\r\n");
  Korvel_Stamp(profile.c_str(), "First", "2");
  Korvel_Stamp(profile.c_str(), "Second", "3");
  std::string text = ReadFileText(profile);
  for (const char *kept :
       {"; product settings", "[Setup]", "Path=C:\\PRODUCT", "[Other]", "x=y", "First=2", "Second=3"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  // Comparing positions checks that the sections keep their order.
  EXPECT_LT(text.find("[Setup]"), text.find("[STAMP]"));
  EXPECT_LT(text.find("[STAMP]"), text.find("[Other]"));
  EXPECT_LT(text.find("Second=3"), text.find("[Other]")) << "a new entry goes into its own section";
}

// Null deletes the entry, unlike an empty string, which leaves "Name=" in the file. The
// neighbouring stamp must stay readable.
TEST(StampTest, ANullValueRemovesTheStamp) {
  std::string profile = TempPath("remove.ini");
  Korvel_Stamp(profile.c_str(), "Gone", "soon");
  Korvel_Stamp(profile.c_str(), "Kept", "yes");
  Korvel_Stamp(profile.c_str(), "Gone", nullptr);
  char out[80];
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Gone", out), 101);
  EXPECT_EQ(Korvel_ReadStamp(profile.c_str(), "Kept", out), 0);
}

}   // namespace
