// The command sets of the chipset families the era's data modems were built
// on, and of V.250, as the interpreter takes them: each command accepted,
// kept in the settings, shown by &V, restored by &F and Z, and ERROR with a
// value out of its range. Then the extended commands in their forms, the
// commands that act on a line without modulation, and the strict modem
// (korvel-line --strict), which takes a small part of them.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "hayes/hayes_interpreter.h"

namespace {

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";

std::string Info(const std::string &text) { return "\r\n" + text + "\r\n" + kOk; }

// The interpreter alone, with echo off, and a call that keeps what it is
// asked to dial.
class Modem : hayes::HayesCall {
 public:
  explicit Modem(bool strict = false) : config_(Strict(strict)) { Say("ATE0"); }

  // The answer to one command line, "AT..." without its line end.
  std::string Say(const std::string &line) {
    out_.clear();
    for (char c : line + "\r") interpreter_.Receive(static_cast<uint8_t>(c));
    return out_;
  }
  // The words of &V's active profile.
  std::vector<std::string> Profile() {
    std::string text = Say("AT&V");
    std::istringstream words(text.substr(0, text.find("STORED PROFILE")));
    std::vector<std::string> all;
    for (std::string word; words >> word;) all.push_back(word);
    return all;
  }
  bool Shows(const std::string &item) {
    for (const std::string &word : Profile())
      if (word == item) return true;
    return false;
  }
  const hayes::HayesSettings &Settings() const { return interpreter_.Settings(); }
  std::string dialled;

 private:
  static hayes::HayesConfig Strict(bool strict) {
    hayes::HayesConfig config;
    config.strict = strict;
    return config;
  }
  bool Escaped() const override { return false; }
  void Dial(const std::string &dialString, bool commandMode) override {
    dialled += dialString + (commandMode ? ";" : "");
  }
  void Resume() override {}
  void HangUp() override {}

  hayes::HayesConfig config_;
  std::string out_;
  hayes::HayesInterpreter interpreter_{config_, *this, [this](const std::string &text) { out_ += text; }};
};

// A command line and the modem's whole answer to it.
struct Exchange {
  const char *sent;
  std::string answer;
};

// Each line sent to a modem of its own, fresh from the factory.
void ExpectAnswers(std::initializer_list<Exchange> cases, bool strict = false) {
  for (const Exchange &c : cases) {
    SCOPED_TRACE(c.sent);
    Modem modem(strict);
    EXPECT_EQ(modem.Say(c.sent), c.answer);
  }
}

// One command of a family: as sent, the option it sets with its value, and
// the same command with a value out of its range.
struct FamilyCommand {
  const char *sent;
  const char *option;
  int value;
  const char *beyond;
};

const struct {
  const char *family;
  std::vector<FamilyCommand> commands;
} kFamilies[] = {
    {"Rockwell/Conexant",
     {{"%E2", "%E", 2, "%E3"},
      {"\\K5", "\\K", 5, "\\K6"},
      {"\\V1", "\\V", 1, "\\V3"},
      {"&U1", "&U", 1, "&U2"},
      {"-C1", "-C", 1, "-C2"},
      {"#CID=1", "#CID", 1, "#CID=3"},
      {"#CLS=8", "#CLS", 8, "#CLS=9"},
      {"B15", "B", 15, "B17"},
      {"W2", "W", 2, "W3"},
      {"&Q9", "&Q", 9, "&Q10"},
      {"%G1", "%G", 1, "%G2"}}},
    {"USRobotics/3Com",
     {{"&A3", "&A", 3, "&A4"},
      {"&B2", "&B", 2, "&B3"},
      {"&H3", "&H", 3, "&H8"},
      {"&I2", "&I", 2, "&I6"},
      {"&M4", "&M", 4, "&M6"},
      {"&N14", "&N", 14, "&N21"},
      {"&R1", "&R", 1, "&R3"},
      {"&S5", "&S", 5, "&S6"},
      {"Y1", "Y", 1, "Y2"}}},
    {"Lucent/Agere", {{"-K1", "-K", 1, "-K3"}, {"\\N3", "\\N", 3, "\\N8"}, {"%C3", "%C", 3, "%C4"}}},
    {"ZyXEL", {{"*E1", "*E", 1, "*E4"}, {"&N20", "&N", 20, "&N21"}}},
    {"Multi-Tech",
     {{"&E13", "&E", 13, "&E16"},
      {"&E15", "&E", 15, "&E16"},
      {"$SB38400", "$SB", 38400, "$SB230400"},
      {"$BA0", "$BA", 0, "$BA2"},
      {"$MB14400", "$MB", 14400, "$MB57600"}}},
    {"Zoom", {{"&J1", "&J", 1, "&J2"}, {"&X2", "&X", 2, "&X3"}, {"&L1", "&L", 1, "&L2"}}},
    {"Intel", {{"\\J1", "\\J", 1, "\\J2"}, {"\\G1", "\\G", 1, "\\G2"}, {"\\Q1", "\\Q", 1, "\\Q4"}}},
    {"Motorola", {{"&G2", "&G", 2, "&G3"}, {"&P1", "&P", 1, "&P4"}, {"\\A2", "\\A", 2, "\\A4"}}},
    {"Microcom",
     {{"\\C2", "\\C", 2, "\\C3"},
      {"\\L1", "\\L", 1, "\\L2"},
      {"\\T30", "\\T", 30, "\\T91"},
      {"\\X1", "\\X", 1, "\\X2"},
      {"\\E1", "\\E", 1, "\\E2"},
      {"\\N7", "\\N", 7, "\\N8"}}},
    {"Hayes Optima/Accura",
     {{"&K4", "&K", 4, "&K7"},
      {"&Y1", "&Y", 1, "&Y4"},
      {"F1", "F", 1, "F13"},
      {"C0", "C", 0, "C2"},
      {"N0", "N", 0, "N2"}}},
};

TEST(HayesFamilies, EachCommandIsKeptShownAndRestored) {
  for (const auto &f : kFamilies) {
    for (const FamilyCommand &c : f.commands) {
      SCOPED_TRACE(std::string(f.family) + ": " + c.sent);
      Modem modem;
      const int factory = modem.Settings().options.at(c.option);
      const std::string shown = c.option + std::to_string(c.value);
      EXPECT_EQ(modem.Say(std::string("AT") + c.sent), kOk);
      EXPECT_EQ(modem.Settings().options.at(c.option), c.value);
      EXPECT_TRUE(modem.Shows(shown));
      EXPECT_EQ(modem.Say(std::string("AT") + c.beyond), kError);
      EXPECT_EQ(modem.Settings().options.at(c.option), c.value);
      EXPECT_EQ(modem.Say("AT&W&FE0"), kOk);
      EXPECT_EQ(modem.Settings().options.at(c.option), factory);
      EXPECT_EQ(modem.Say("ATZ"), kOk);
      EXPECT_EQ(modem.Settings().options.at(c.option), c.value);
    }
  }
}

// Commands that act at once and keep nothing: tests and the blacklist.
TEST(HayesFamilies, CommandsThatOnlyAct) {
  const Exchange cases[] = {{"AT&T0", kOk}, {"AT&T8", kOk},  {"AT&T9", kError},
                            {"AT%B", kOk},  {"AT\\B3", kOk}, {"AT\\B10", kError}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sent);
    Modem modem;
    const size_t options = modem.Settings().options.size();
    EXPECT_EQ(modem.Say(c.sent), c.answer);
    EXPECT_EQ(modem.Settings().options.size(), options);
  }
}

// Init strings of common dialers' modem profiles, which a dialer sends whole.
TEST(HayesFamilies, InitStringsOfTheFamilies) {
  const char *inits[] = {
      "AT&FE0V1Y0%E2\\K5&C1&D2",
      "AT&F1E0&E4&E7&E8&E11&E13",
      "AT&FX5\\V1\\G1\\J0&N0&Y1",
      "AT*E1#CID=1$SB-C0",
      "AT+DS=3;+ES=3;+MS=11,1",
      "ATS015F0W2%B",
      "AT+GCI=B5",
      "ATX7&U0B15B2-C0",
      "AT+DS=3,0,2048,32;+ES=3,0,2",
      "AT+ER=1;+DR=1;+ILRR=1",
      "AT+IPR=115200;+ICF=3,3",
      "AT+A8E=1,1,0",
      "AT$SB38400$BA0&E15\\G1\\V2",
      "AT&F&T0&J0&L0&X0",
      "AT S7 = 45 S0=0 E 1 X 4",
      "AT+ER;+DR;+ILRR;+IPR;+ICF",
      "ATF1W0&E1",
  };
  for (const char *init : inits) {
    SCOPED_TRACE(init);
    Modem modem;
    EXPECT_EQ(modem.Say(init), kOk);
  }
}

TEST(HayesFamilies, ExtendedCommandsInTheirForms) {
  ExpectAnswers({
      {"AT+DS=3,0,2048,32", kOk},
      {"AT+DS=1,1,4096;+DS?", Info("+DS: 1,1,4096,32")},
      {"AT+DS=?", Info("+DS: (0-3),(0,1),(512-65535),(6-250)")},
      {"AT+DS=4", kError},
      {"AT+DS=3,0,256", kError},   // the dictionary has 512 entries at least
      {"AT+DS=3,0,2048,32,1", kError},
      {"AT+ES=3,0,2;+ES?", Info("+ES: 3,0,2")},
      {"AT+ES=8", kError},
      {"AT+ER=1;+ER?", Info("+ER: 1")},
      {"AT+ER=2", kError},
      {"AT+DR=1;+DR?", Info("+DR: 1")},
      {"AT+ILRR=?", Info("+ILRR: (0,1)")},
      {"AT+IPR=115200;+IPR?", Info("+IPR: 115200")},
      {"AT+IPR=230400", kError},
      {"AT+ICF=?", Info("+ICF: (0-6),(0-3)")},
      {"AT+ICF=3,4", kError},
      {"AT+A8E=?", Info("+A8E: (0-6),(0-5),(0-255)")},
      {"AT+GCI?", Info("+GCI: B5")},
      {"AT+GCI=3D;+GCI?", Info("+GCI: 3D")},
      {"AT+GCI=?", Info("+GCI: (00-FF)")},
      {"AT+GCI=1FF", kError},
      {"AT+GCI=G1", kError},
      {"AT+MS=11,1;+MS?", Info("+MS: V34,1,300,33600,300,33600")},   // the older modems' numbers
      {"AT+MS=10;+MS?", Info("+MS: V32B,1,300,33600,300,33600")},
      {"AT+MS=\"V22B\";+MS?", Info("+MS: V22B,1,300,33600,300,33600")},
      {"AT+MS=12;+MS?", Info("+MS: V90,1,300,33600,300,33600")},
      {"AT+MS=13", kError},
      {"AT+ETBM=?", Info("+ETBM: (0-2),(0-2),(0-30)")},
      {"AT+EFCS?", Info("+EFCS: 1")},
      {"AT+ER", kOk},   // the bare form keeps the values
      {"AT+GSN", Info("KV336-0000001")},
      {"AT+GCAP", Info("+GCAP: +FCLASS,+MS,+ES,+DS")},
      {"AT#CID?", Info("0")},
      {"AT#CID=2;#CID?", "\r\n2\r\n" + kOk},
      {"AT#CID=?", Info("(0-2)")},
      {"AT+XYZ=1", kError},
      {"AT#XYZ=1", kError},
  });
}

// The dialers' profiles run an extended command into the next without ";".
// The full modem ends an extended command where its form ends, a value at
// the first character that cannot continue it, and goes on there; the
// strict modem reads an extended command to ";" or the line's end, and
// refuses what follows its value.
TEST(HayesFamilies, ExtendedValuesEndWhereTheNextCommandBegins) {
  const std::string v32b = Info("+MS: V32B,1,300,33600,300,33600");
  const struct {
    const char *sent;
    std::string full, strict;
  } cases[] = {
      {"AT+FCLASS=0N1S37=0", kOk, kError},
      {"AT+FCLASS=0S37=9S37?", Info("009"), kError},
      {"AT+FCLASS=0+MS=11,1;+MS?", Info("+MS: V34,1,300,33600,300,33600"), kError},
      {"AT+FCLASS=0+MS=V32B;+MS?", v32b, kError},
      {"AT+FCLASS=0;S37=9S37?", Info("009"), Info("009")},   // V.250's separator
      {"AT+FCLASS=0 &K3", kOk, kError},
      {"AT+IFC = 1 , 1 S37=9;+IFC?S37?", "\r\n+IFC: 1,1\r\n\r\n009\r\n" + kOk, kError},
      {"AT+MS=V32B,1X4;+MS?", v32b, kError},
      {"AT+MS=\"V32B\"S37=9;+MS?", v32b, kError},
      {"AT+GCI=3DS37=9;+GCI?", Info("+GCI: 3D"), kError},
      // What a value can hold still goes to it: a hexadecimal letter, the
      // letters and digits of a carrier's name.
      {"AT+GCI=B5E1", kError, kError},
      {"AT+MS=V32BS37=9", kError, kError},
      // A value is still checked, and a command where a value should be is
      // no value.
      {"AT+FCLASS=1N1", kError, kError},
      {"AT+IFC=3N1", kError, kError},
      {"AT+IFC=N1", kError, kError},
      {"AT+IFC=1,N1", kError, kError},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sent);
    Modem full, strict(true);
    EXPECT_EQ(full.Say(c.sent), c.full);
    EXPECT_EQ(strict.Say(c.sent), c.strict);
  }
}

TEST(HayesFamilies, ExtendedParametersAreKeptShownAndRestored) {
  Modem modem;
  EXPECT_TRUE(modem.Shows("+DS=3,0,2048,32"));
  EXPECT_TRUE(modem.Shows("+GCI=B5"));
  EXPECT_EQ(modem.Say("AT+DS=0,1,1024,64;+GCI=20"), kOk);
  EXPECT_EQ(modem.Settings().parameters.at("+DS"), (std::array<int, hayes::kHayesMaxValues>{0, 1, 1024, 64}));
  EXPECT_TRUE(modem.Shows("+DS=0,1,1024,64"));
  EXPECT_TRUE(modem.Shows("+GCI=20"));
  EXPECT_EQ(modem.Say("AT&W&FE0"), kOk);
  EXPECT_TRUE(modem.Shows("+DS=3,0,2048,32"));
  EXPECT_EQ(modem.Say("ATZ"), kOk);
  EXPECT_TRUE(modem.Shows("+DS=0,1,1024,64"));
}

// &V keeps its rows within a terminal's width.
TEST(HayesFamilies, ProfileRowsFitATerminal) {
  Modem modem;
  std::string text = modem.Say("AT&V");
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_LE(end - start, 78u) << text.substr(start, end - start);
}

// X, the identification texts and the S register selected act as their
// families have them.
TEST(HayesFamilies, ResultSetsIdentificationAndRegisters) {
  ExpectAnswers({
      {"ATX5", kOk},
      {"ATX6", kOk},
      {"ATX7", kOk},
      {"ATX8", kError},
      {"ATI8", Info("DATA PUMP REVISION 1.6")},
      {"ATI9", Info("(1.0KVL0336\\MODEM\\KORVEL V.34 DATA MODEM)")},
      {"ATI10", Info("OK")},
      {"ATI11", Info("NO LAST CALL")},
      {"ATI12", kError},
      {"ATS015", kOk},
      {"ATS15=9 S015?", Info("009")},
      {"ATS7?", Info("050")},
      {"ATS12 ?", Info("050")},
      {"ATS9=7 S9?", Info("007")},
  });
}

// The strict modem: its small command set, at its narrower ranges, and
// nothing more.
TEST(HayesFamilies, StrictModemTakesOnlyTheFirstCommandSet) {
  ExpectAnswers(
      {
          {"ATY", kError},
          {"ATY0", kError},
          {"ATX4", kOk},
          {"ATX5", kError},
          {"ATI7", Info("DTE SPEEDS 1200 2400 9600 19200 38400 57600 115200")},
          {"ATI8", kError},
          {"ATA", kError},
          {"ATB1", kOk},
          {"ATB2", kError},
          {"AT&Q6", kOk},
          {"AT&Q9", kError},
          {"AT&S2", kError},
          {"AT&T0", kError},
          {"AT\\V1", kError},
          {"AT%E2", kError},
          {"AT#CID=1", kError},
          {"AT$SB38400", kError},
          {"AT-C0", kError},
          {"AT*E1", kError},
          {"AT+GCAP", Info("+GCAP: +FCLASS,+MS")},
          {"AT+GSN", kError},
          {"AT+DS=3", kError},
          {"AT+GCI=B5", kError},
          {"AT+MS=11,1", kError},
          {"AT+MS=V32B;+MS?", Info("+MS: V32B,1,300,33600,300,33600")},
          {"AT+MS=?", Info("+MS: (V21,V22,V22B,V23C,V32,V32B,V34),(0,1),(0-33600),(0-33600),(0-33600),(0-33600)")},
          {"AT+MS=V90", kError},
          {"AT+MS=V34,1,300,40000", kError},
          {"AT+IFC", kError},
          {"AT+IFC=1,1;+IFC?", Info("+IFC: 1,1")},
      },
      true);
}

TEST(HayesFamilies, StrictModemShowsItsFirstProfile) {
  Modem modem(true);
  const std::string text = modem.Say("AT&V");
  EXPECT_NE(text.find("\r\nE0 L2 M1 Q0 T V1 X4 &C1 &D2 %C1 &A1 &B1 &G0 &H0 &I0 &K3 &M4 &N0 &P0 &Q5 &R1 &S0 &Y0 "
                      "B0 F0 N1 W0 \\N3 \\Q3\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("+"), std::string::npos) << text;
}

// A strict modem dials the whole rest of the line, ";" and all; the full
// one stays in command mode after a ";".
TEST(HayesFamilies, DialStringsOfBothModems) {
  Modem strict(true), full;
  EXPECT_EQ(strict.Say("ATDT555;"), "");
  EXPECT_EQ(strict.dialled, "T555;");
  EXPECT_EQ(strict.Say("ATDL"), "");
  EXPECT_EQ(strict.dialled, "T555;L");
  EXPECT_EQ(full.Say("ATDL"), kError);
  EXPECT_EQ(full.Say("ATDT555;"), kOk);
  EXPECT_EQ(full.dialled, "T555;");
  EXPECT_EQ(full.Say("ATDL"), "");
  EXPECT_EQ(full.dialled, "T555;T555");
}

}   // namespace
