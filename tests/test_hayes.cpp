// The Hayes modem, driven through the simulated line and the serial seam as
// the port layer drives it: open, set the speed, write a command, let
// virtual time pass, read what came back. First the command interpreter's
// lines and answers, then the modem around it: the speeds it answers at,
// dialing, and the ways out of a call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hayes/hayes.h"
#include "hayes/hayes_interpreter.h"
#include "hayes/phone_line.h"
#include "platform/serial.h"
#include "sim/scripted_far_end.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"
#include "tests/sim_port.h"

namespace {

using hayes::HayesModem;
using sim::LineEventKind;
using sim::Port;
using State = hayes::HayesModem::State;

const char kNumber[] = "5551234";
// These are the word forms of the results, with the factory's S3 and S4 as line ends. Tests that
// set V0, Q1 or other line ends spell out what they expect.
const std::string kOk = "\r\nOK\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";

// Lets time pass a millisecond at a time until text has come in, at most
// limit ms; answers what came in, and the time it took in took.
std::string AwaitText(PortHandle port, const std::string &text, uint32_t limit, uint64_t *took = nullptr) {
  const uint64_t start = sim::Elapsed();
  std::string got;
  // The search goes over all that has come in so far, not just the newest piece, so a text that
  // arrives split over several milliseconds is still found. A timeout raises no failure here: the
  // caller gets whatever came in and has to compare it.
  while (got.find(text) == std::string::npos && sim::Elapsed() - start < limit) {
    sim::Advance(1);
    got += ReadAll(port);
  }
  // Counted in virtual milliseconds from the call of this function, so time that passed before it,
  // as in a Say, has to be added by the caller. After a timeout it is the limit.
  if (took) *took = sim::Elapsed() - start;
  return got;
}

// Reads the port's settings first and changes only the speed, so the others go back as they were.
// A failed ASSERT leaves this function alone; the calling test goes on.
void SetSpeed(PortHandle port, uint32_t speed) {
  LineSettings s{};
  ASSERT_TRUE(Serial().GetState(port, &s));
  s.BaudRate = speed;
  ASSERT_TRUE(Serial().SetState(port, &s));
}

// The modem on COM1 with a far end at kNumber.
class HayesTest : public ModemOnLine {
 public:
  // Tests with a table of cases call SetUp and TearDown themselves around each case, on top of the
  // calls the test framework makes. So SetUp runs twice before the first case and TearDown twice
  // after the last, and both have to bear that.
  void SetUp() override {
    ModemOnLine::SetUp();
    // A new far end for each SetUp, so that what an earlier case sent or called does not count in
    // the next one. The entry below makes it answer 6000 ms after the dial, at 14400.
    service = std::make_shared<sim::ScriptedFarEnd>();
    modem->PhoneBook()[kNumber] = hayes::Answer(service, 14400, 6000);
  }

  // Opens, initialises as the dialing does and dials kNumber; answers what
  // the modem said once connected.
  std::string Connect(const std::string &init = "ATE1V1Q0X2M1\r") {
    Open();
    // The init has to leave results on and in words: its own answer is compared with the echo and
    // OK, and the call is then recognised by the word CONNECT. An init with V0 or Q1 would fail
    // here.
    EXPECT_EQ(Say(port, init), init + kOk);
    Write(port, std::string("ATDT") + kNumber + "\r");
    std::string got = AwaitText(port, "CONNECT", 60000);
    // The wait above ends as soon as the word CONNECT is in. The rest of the line, as in "
    // 14400\r\n", follows within these 50 ms and is read here, or it would turn up in the test's
    // next read.
    sim::Advance(50);
    got += ReadAll(port);
    EXPECT_EQ(modem->GetState(), State::kOnline) << got;
    return got;
  }

  // Opens, sends init and dials kNumber; checks that the dial ends in word
  // alone and answers the ms from the dial command to it.
  uint64_t DialUntil(const std::string &init, const std::string &word) {
    Open();
    // Say takes in the init's echo and answer, so that the text gathered below begins with the
    // dial command's echo.
    Say(port, init);
    Write(port, std::string("ATDT") + kNumber + "\r");
    uint64_t took = 0;
    std::string got = AwaitText(port, "\r\n" + word + "\r\n", 60000, &took);
    // Compares the whole text, so any other message on the way to the word is a failure. The first
    // \r is the echoed end of the command and the \r\n after it opens the result, which means the
    // init must keep echo and words on.
    EXPECT_EQ(got, "ATDT" + std::string(kNumber) + "\r\r\n" + word + "\r\n");
    return took;
  }

  // "+++" with a second of silence before and after, as the hang-up sends it.
  std::string Escape() {
    // The silences fit the factory's S12 of 50, counted in fiftieths of a second: 1000 ms on each
    // side. The last wait gives the OK time to cross the line. A modem that does not escape makes
    // this answer an empty string, which FaultyModemsThatKeepTheCall relies on.
    sim::Advance(1000);
    Write(port, "+++");
    sim::Advance(1000);
    return AwaitText(port, kOk, 100);
  }

  // Shared with the phone book's entry, so a test can script the far end before the call and ask
  // it afterwards what it heard.
  std::shared_ptr<sim::ScriptedFarEnd> service;
};

// ---------------------------------------------------------------------------
// Command lines: the interpreter, and what it leaves in the settings.

TEST_F(HayesTest, CommandLinesGetTheirEchoAndResult) {
  // The exchanges of a case run in order on one modem, so a later one shows what an earlier one
  // left behind. ATE0 is itself still echoed, because echo was on while its characters came in;
  // the AT after it gets a bare OK.
  struct Exchange {
    std::string sent, answer;
  };
  // A line with an error in it changes no setting: in ATV0J the J spoils the line, so V0 does not
  // take hold, ERROR comes in words and so does the next OK. Blanks count towards the length of a
  // line: 253 of them and E1 make 255 characters after AT, which is still taken, and one blank
  // more gives ERROR.
  const struct {
    const char *name;
    std::vector<Exchange> exchanges;
  } cases[] = {
      {"probe", {{"ATE1V1Q0\r", "ATE1V1Q0\r" + kOk}}},
      {"lower case", {{"ate1v1q0x2m1\r", "ate1v1q0x2m1\r" + kOk}}},
      {"bare AT", {{"AT\r", "AT\r" + kOk}}},
      {"digits", {{"ATV0\r", "ATV0\r0\r"}, {"ATX9\r", "ATX9\r4\r"}, {"ATV1\r", "ATV1\r" + kOk}}},
      {"quiet", {{"ATQ1\r", "ATQ1\r"}, {"ATH\r", "ATH\r"}, {"ATQ0\r", "ATQ0\r" + kOk}}},
      {"echo off", {{"ATE0\r", "ATE0\r" + kOk}, {"AT\r", kOk}}},
      {"unknown command", {{"ATJ\r", "ATJ\r\r\nERROR\r\n"}}},
      {"value out of range", {{"ATE2\r", "ATE2\r\r\nERROR\r\n"}, {"ATM4\r", "ATM4\r\r\nERROR\r\n"}}},
      {"an error changes nothing", {{"ATV0J\r", "ATV0J\r\r\nERROR\r\n"}, {"AT\r", "AT\r" + kOk}}},
      {"an error sets no register",
       {{"ATS7= 45J\r", "ATS7= 45J\r\r\nERROR\r\n"}, {"ATS7?\r", "ATS7?\r\r\n050\r\n" + kOk}}},
      {"an error leaves the echo", {{"ATE0J\r", "ATE0J\r\r\nERROR\r\n"}, {"AT\r", "AT\r" + kOk}}},
      {"an error stores no profile", {{"ATE0&WJ\r", "ATE0&WJ\r\r\nERROR\r\n"}, {"ATZ\r", "ATZ\r" + kOk}}},
      {"an error selects no register",
       {{"ATS9\r", "ATS9\r" + kOk}, {"ATS7J\r", "ATS7J\r\r\nERROR\r\n"}, {"AT?\r", "AT?\r\r\n006\r\n" + kOk}}},
      {"blanks inside commands", {{"AT S7 = 45\r", "AT S7 = 45\r" + kOk}, {"ATS7?\r", "ATS7?\r\r\n045\r\n" + kOk}}},
      {"blanks after a letter", {{"ATE 0\r", "ATE 0\r" + kOk}, {"ATE 1\r", kOk}, {"ATX 4 V 0\r", "ATX 4 V 0\r0\r"}}},
      {"255 characters after AT",
       {{"AT" + std::string(253, ' ') + "E1\r", "AT" + std::string(253, ' ') + "E1\r" + kOk}}},
      {"256 characters after AT",
       {{"AT" + std::string(254, ' ') + "E1\r", "AT" + std::string(254, ' ') + "E1\r\r\nERROR\r\n"}}},
      {"answering without a ring", {{"ATA\r", "ATA\r" + kNoCarrier}}},
      {"text before AT is ignored", {{"xyzAT\r", "xyzAT\r" + kOk}}},
      {"mixed-case prefix is not AT", {{"aT\r", "aT\r"}, {"At\r", "At\r"}}},
      {"a lone carriage return", {{"\r", "\r"}}},
      {"backspace takes back a character", {{"ATX\bE0\r", "ATX\bE0\r" + kOk}, {"AT\r", kOk}}},
      {"S registers", {{"ATS7=30S7?\r", "ATS7=30S7?\r\r\n030\r\n" + kOk}, {"ATS256=1\r", "ATS256=1\r\r\nERROR\r\n"}}},
      {"factory reset", {{"ATE0V0\r", "ATE0V0\r0\r"}, {"AT&F\r", kOk}, {"AT\r", "AT\r" + kOk}}},
      {"reset", {{"ATE0Q1\r", "ATE0Q1\r"}, {"ATZ\r", kOk}, {"AT\r", "AT\r" + kOk}}},
      {"online without a call", {{"ATO\r", "ATO\r" + kNoCarrier}}},
      {"hang up without a call", {{"ATH0\r", "ATH0\r" + kOk}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Open();
    // The 2000 ms are for the longest line: AT, 254 blanks, E1 and the carriage return are 259
    // characters, which at 2400 bit/s and ten bits a character take about 1080 ms to cross.
    for (const Exchange &e : c.exchanges) EXPECT_EQ(Say(port, e.sent, 2000), e.answer) << "after " << e.sent;
    TearDown();
  }
}

// What dialer programs send before they dial, as a V.34 data modem answers
// it: the answer after the echo, and what the line left in the settings.
TEST_F(HayesTest, CommandsOfTheCommonCommandSets) {
  using Check = std::function<bool(const hayes::HayesSettings &)>;
  const std::string kError = "\r\nERROR\r\n";
  auto info = [](const std::string &text) { return "\r\n" + text + "\r\n" + kOk; };
  // at() throws for an option the settings do not hold, so a misspelt name fails the test instead
  // of passing as a 0.
  auto option = [](const char *name, int value) {
    return Check([=](const hayes::HayesSettings &s) { return s.options.at(name) == value; });
  };
  // A null check means that only the answer counts. Settings take hold before their own line is
  // answered: Q1 at the end of a line silences that line's OK, S3=33 already puts "!" in place of
  // \r, and ATV0+FCLASS? gives its information as "0\r\n" and then OK as the digit "0\r". A
  // refused value leaves the old one, so &K is still the factory's 3 after AT&K7.
  const struct {
    const char *sent;
    std::string answer;
    Check check;
  } cases[] = {
      {"ATI0", info("33600"), nullptr},
      {"ATI3", info("KORVEL V.34 DATA MODEM"), nullptr},
      {"ATI7", info("DTE SPEEDS 1200 2400 9600 19200 38400 57600 115200"), nullptr},
      {"ATI8", info("DATA PUMP REVISION 1.6"), nullptr},
      {"ATI9I10", "\r\n(1.0KVL0336\\MODEM\\KORVEL V.34 DATA MODEM)\r\n" + info("OK"), nullptr},
      {"ATI11", info("NO LAST CALL"), nullptr},
      {"ATI12", kError, nullptr},
      {"ATI2I4", "\r\nOK\r\n\r\nREVISION 1.6\r\n" + kOk, nullptr},
      {"AT&K3&H1&R2&I0", kOk, option("&H", 1)},
      {"AT&K4", kOk, option("&K", 4)},
      {"AT&K7", kError, option("&K", 3)},
      {"AT\\N3%C1", kOk, option("\\N", 3)},
      {"AT\\N8", kError, nullptr},
      {"AT%C0", kOk, option("%C", 0)},
      {"AT%C4", kError, nullptr},
      {"ATF1N1W1", kOk, option("W", 1)},
      {"ATW3", kError, nullptr},
      {"AT&A3&N0&Y3", kOk, option("&A", 3)},
      {"ATB1&S1&C0", kOk, [](const hayes::HayesSettings &s) { return s.options.at("B") == 1 && s.dcd == 0; }},
      {"ATY1", kOk, option("Y", 1)},
      {"ATY2", kError, nullptr},
      {"AT&", kError, nullptr},
      {"AT\\", kError, nullptr},
      // Extended commands: read, test and set forms.
      {"AT+FCLASS=0", kOk, nullptr},
      {"AT+FCLASS?", info("0"), nullptr},
      {"AT+FCLASS=?", info("0"), nullptr},
      {"AT+FCLASS=1", kError, nullptr},   // a data modem, no fax
      {"AT+FCLASS", kError, nullptr},
      {"AT+IFC=?", info("+IFC: (0-2),(0-2)"), nullptr},
      {"AT+IFC=1,1;+IFC?", info("+IFC: 1,1"), nullptr},
      {"AT+IFC=,0;+IFC?", info("+IFC: 2,0"), nullptr},   // an empty value keeps the old one
      {"AT+IFC=3,0", kError, [](const hayes::HayesSettings &s) { return s.parameters.at("+IFC")[0] == 2; }},
      {"AT+IFC=1,1,1", kError, nullptr},
      {"AT+IFC=x", kError, nullptr},
      {"AT+MS?", info("+MS: V34,1,300,33600,300,33600"), nullptr},
      {"AT+MS=?", info("+MS: (V21,V22,V22B,V23C,V32,V32B,V34,V90),(0,1),(0-56000),(0-56000),(0-56000),(0-56000)"),
       nullptr},
      {"AT+MS=V90;+MS?", info("+MS: V90,1,300,33600,300,33600"), nullptr},
      {"AT+MS=v32b,0,1200,14400;+MS?", info("+MS: V32B,0,1200,14400,300,33600"), nullptr},
      {"AT+MS=V99", kError, nullptr},
      {"AT+MS=V34,2", kError, nullptr},
      {"AT+MS=V34,1,300,60000", kError, nullptr},
      {"AT+GMI", info("KORVEL"), nullptr},
      {"AT+GMM", info("V.34 DATA MODEM"), nullptr},
      {"AT+GMR", info("1.6"), nullptr},
      {"AT+GCAP", info("+GCAP: +FCLASS,+MS,+ES,+DS"), nullptr},
      {"AT+GMI=?", kOk, nullptr},
      {"AT+GMI?", kError, nullptr},
      {"AT+GMI5", kError, nullptr},
      {"AT+XYZ=1", kError, nullptr},
      // Basic and extended commands on one line.
      {"ATE0V1+FCLASS=0;&K4S7=60", kOk,
       [](const hayes::HayesSettings &s) { return !s.echo && s.options.at("&K") == 4 && s.s[7] == 60; }},
      {"AT+IFC=2,2;Q1", "", [](const hayes::HayesSettings &s) { return s.quiet; }},
      {"ATV0+FCLASS?", "0\r\n0\r", nullptr},
      {"AT&K3+FCLASS=0E2", kError, option("&K", 3)},
      // Every S register reads and writes; the factory's values.
      {"ATS0?S2?S3?S4?S5?", "\r\n000\r\n\r\n043\r\n\r\n013\r\n\r\n010\r\n\r\n008\r\n" + kOk, nullptr},
      {"ATS6?S7?S8?S10?S12?", "\r\n002\r\n\r\n050\r\n\r\n002\r\n\r\n014\r\n\r\n050\r\n" + kOk, nullptr},
      {"ATS255=7S255?", info("007"), nullptr},
      {"ATS30=256", kError, nullptr},
      {"ATS256?", kError, nullptr},
      {"ATS9?", info("006"), nullptr},
      {"ATS9=3?", info("003"), nullptr},   // "?" reads the register last named
      {"ATS0=1", kOk, [](const hayes::HayesSettings &s) { return s.s[0] == 1; }},
      // S3 and S4 make the results' line ends.
      {"ATS3=33", "!\nOK!\n", nullptr},
      {"ATS4=33", "\r!OK\r!", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sent);
    SetUp();
    Open();
    const std::string sent = std::string(c.sent) + "\r";
    EXPECT_EQ(Say(port, sent, 2000), sent + c.answer);
    // A check made from nullptr is an empty std::function, which must not be called. The settings
    // are read before TearDown, while the case's modem is still there.
    if (c.check) {
      EXPECT_TRUE(c.check(modem->Settings())) << c.sent;
    }
    TearDown();
  }
}

TEST_F(HayesTest, S3EndsTheCommandLine) {
  Open();
  Say(port, "ATS3=33\r");
  EXPECT_EQ(Say(port, "AT\r"), "AT\r");   // no line end yet
  // With S3 at 33 the \r sent above did not end the line, so E0 continues the AT already received
  // and "!" carries it out. Of the two "!" in a row the first is the echo and the second opens the
  // result, where it stands in for \r.
  EXPECT_EQ(Say(port, "E0!"), "E0!!\nOK!\n");
  EXPECT_FALSE(modem->Settings().echo);
}

TEST_F(HayesTest, RemembersSettingsAndEveryCommandLine) {
  Open();
  Say(port, "ATE1V1Q0X2M1\r");
  EXPECT_EQ(modem->Settings().results, 2);
  EXPECT_EQ(modem->Settings().speaker, 1);
  Say(port, "atm3l1\r");
  EXPECT_EQ(modem->Settings().speaker, 3);
  EXPECT_EQ(modem->Settings().volume, 1);
  Say(port, "junk\r");
  // The list keeps lines as they were typed, without the \r and without a change of case. A line
  // with no AT in it, like junk, is not kept.
  EXPECT_EQ(modem->Commands(), (std::vector<std::string>{"ATE1V1Q0X2M1", "atm3l1"}));
}

TEST_F(HayesTest, StoredProfileAndNumber) {
  Open();
  EXPECT_EQ(Say(port, "ATE0&K4X1&W\r"), "ATE0&K4X1&W\r" + kOk);
  // Moves all three settings away from what &W stored, so that finding E0, &K4 and X1 after ATZ
  // proves they came from the stored profile.
  Say(port, "ATE1&K0X4\r");
  EXPECT_EQ(Say(port, "ATZ\r"), "ATZ\r" + kOk);
  EXPECT_FALSE(modem->Settings().echo);
  EXPECT_EQ(modem->Settings().options.at("&K"), 4);
  EXPECT_EQ(modem->Settings().results, 1);
  // There is no echo because ATZ brought back E0. The &F in this line turns echo on only once the
  // line has been received.
  EXPECT_EQ(Say(port, "AT&F\r"), kOk);   // the factory's profile, whatever was stored
  EXPECT_TRUE(modem->Settings().echo);
  EXPECT_EQ(modem->Settings().options.at("&K"), 3);

  std::string profile = Say(port, "AT&V\r", 5000);
  EXPECT_NE(profile.find("E1 L2 M1 Q0 T V1 X4 &C1 &D2 "), std::string::npos) << profile;
  EXPECT_NE(profile.find("&K3 "), std::string::npos) << profile;
  EXPECT_NE(profile.find("S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:050\r\n"), std::string::npos)
      << profile;
  // The stored profile is listed after the active one. Searching from here on makes sure that E0
  // and &K4 are found in the stored part, while the active part shows the factory's E1 and &K3.
  size_t stored = profile.find("STORED PROFILE:\r\n");
  ASSERT_NE(stored, std::string::npos) << profile;
  EXPECT_NE(profile.find("E0 ", stored), std::string::npos) << profile;
  EXPECT_NE(profile.find("&K4 ", stored), std::string::npos) << profile;
  EXPECT_EQ(profile.substr(profile.size() - 6), kOk);

  // &Z keeps a number, spaces and all, and DS dials it.
  EXPECT_EQ(Say(port, "AT&Z=555 1234\r"), "AT&Z=555 1234\r" + kOk);
  EXPECT_NE(Say(port, "AT&V\r", 5000).find("TELEPHONE NUMBER: 555 1234\r\n"), std::string::npos);
  Write(port, "ATDS\r");
  EXPECT_NE(AwaitText(port, "CONNECT 14400\r\n", 60000).find("CONNECT 14400"), std::string::npos);
  ASSERT_EQ(modem->Dials().size(), 1u);
  // The blank in the stored "555 1234" is dropped for the dial, which is why the number matches
  // the phone book's entry and the call connects.
  EXPECT_EQ(modem->Dials()[0].number, kNumber);
}

// The init strings of common modem profiles (dialer packages, chat scripts
// and terminal programs), each followed by a dial that must connect.
TEST_F(HayesTest, InitStringsOfCommonProfilesThenADial) {
  const char *inits[] = {
      "ATZ",
      "AT&F1E0V1&D2&C1S0=0",
      "AT&FE0V1X4&C1&D2&K3S0=0",
      "AT&F&C1&D2&K3",
      "ATQ0V1E1S0=0&C1&D2+FCLASS=0",
      "AT&F E1 V1 Q0 &C1 &D2 +IFC=2,2",
      "ATS7=60S30=0L1M1\\N3%C1&K3B0N1X4",
      "AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0",
      "AT&F1&A3&B1&D2&H1&K1&M4&R2",
      "AT&F&C1&D2&Q5\\N3%C1W2",
      "ATE1Q0V1&C1&D2&K3&S0F0&G0&Y0",
      "AT+MS=V34;+IFC=2,2;&K3",
      "AT&F0&K3&D2S11=55S12=50",
  };
  for (const char *init : inits) {
    SCOPED_TRACE(init);
    SetUp();
    Open();
    const std::string sent = std::string(init) + "\r";
    // Every init must be accepted as a whole, since one unknown command or value in it would turn
    // the answer into ERROR. The echo is complete even where the init contains E0.
    EXPECT_EQ(Say(port, sent), sent + kOk);
    Write(port, std::string("ATDT") + kNumber + "\r");
    // Searched for instead of compared, because some of the inits switch the echo off and the dial
    // command is then missing from the text.
    EXPECT_NE(AwaitText(port, "CONNECT 14400\r\n", 60000).find("\r\nCONNECT 14400\r\n"), std::string::npos);
    EXPECT_EQ(modem->GetState(), State::kOnline);
    TearDown();
  }
}

TEST_F(HayesTest, FaultyModems) {
  const struct {
    const char *name;
    std::function<void(hayes::HayesConfig &)> fault;
    std::string answer;
  } cases[] = {
      {"silent", [](hayes::HayesConfig &c) { c.silent = true; }, ""},
      {"error always", [](hayes::HayesConfig &c) { c.errorAlways = true; }, "ATE1V1Q0\r\r\nERROR\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The fault goes in after SetUp and before the port is opened, so that it holds from the first
    // character on.
    c.fault(modem->Config());
    Open();
    EXPECT_EQ(Say(port, "ATE1V1Q0\r"), c.answer);
    Write(port, std::string("ATDT") + kNumber + "\r");
    // The far end would answer after 6000 ms, so being in command mode after 10000 shows that the
    // dial led to no call.
    sim::Advance(10000);
    EXPECT_EQ(modem->GetState(), State::kCommand);
    TearDown();
  }
}

// The interpreter alone, as a modem without a clock or a line runs it: what
// a line answers, and what it asks of the call.
TEST(HayesInterpreter, LeavesTheCallToTheModemAroundIt) {
  // Stands in for the modem and writes down what it is asked as one text, so that a single
  // comparison checks the requests, their order and their number. It carries nothing out: escaped
  // keeps the value the case gave it even after a hang-up.
  struct Call : hayes::HayesCall {
    bool escaped = false;
    std::string asked;
    bool Escaped() const override { return escaped; }
    void Dial(const std::string &dialString, bool commandMode) override {
      asked += (commandMode ? "dial only " : "dial ") + dialString + ";";
    }
    void Resume() override { asked += "resume;"; }
    void HangUp() override { asked += "hang up;"; }
  };
  // With a call held, dialing is an error, ATH and ATZ ask for a hang-up and ATH1 asks for
  // nothing. ATO gets no result from the interpreter, as the CONNECT line is left to whoever
  // resumes the call. A dial that ends in ";" is asked for when it is reached, so an error later
  // in the line, as in ATDT555;Y9, does not take it back. DL repeats the last dial string together
  // with its T or P.
  const struct {
    bool escaped;
    const char *line;
    std::string answer, asked;
  } cases[] = {
      {false, "ATE1DT555\r", "ATE1DT555\r", "dial T555;"},
      {true, "ATDT555\r", "ATDT555\r\r\nERROR\r\n", ""},
      {false, "ATO\r", "ATO\r" + kNoCarrier, ""},
      {true, "ATO\r", "ATO\r", "resume;"},
      {true, "ATH\r", "ATH\r" + kOk, "hang up;"},
      {true, "ATH1\r", "ATH1\r" + kOk, ""},
      {false, "ATH0\r", "ATH0\r" + kOk, ""},
      {false, "ATA\r", "ATA\r" + kNoCarrier, ""},
      {true, "ATA\r", "ATA\r\r\nERROR\r\n", ""},
      {false, "ATDT555;\r", "ATDT555;\r" + kOk, "dial only T555;"},
      {false, "ATDT555;H\r", "ATDT555;H\r" + kOk, "dial only T555;"},
      {false, "ATDT555;Y9\r", "ATDT555;Y9\r\r\nERROR\r\n", "dial only T555;"},
      {false, "ATDL\r", "ATDL\r\r\nERROR\r\n", ""},   // nothing to dial again
      {false, "ATDT555;\rATDL\r", "ATDT555;\r" + kOk + "ATDL\r", "dial only T555;dial T555;"},
      {false, "ATDP9,555\rATD L\r", "ATDP9,555\rATD L\r", "dial P9,555;dial P9,555;"},
      {true, "ATZ\r", "ATZ\r" + kOk, "hang up;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Each case gets its own interpreter, or the ATDL case that expects nothing to dial again
    // would find the number of the case before.
    hayes::HayesConfig config;
    Call call;
    call.escaped = c.escaped;
    std::string out;
    hayes::HayesInterpreter interpreter(config, call, [&out](const std::string &text) { out += text; });
    // Characters go in one at a time and a \r ends a command, so a string with two \r in it runs
    // two command lines on the same interpreter.
    for (const char *b = c.line; *b; ++b) interpreter.Receive(static_cast<uint8_t>(*b));
    EXPECT_EQ(out, c.answer);
    EXPECT_EQ(call.asked, c.asked);
  }
}

// ---------------------------------------------------------------------------
// The speeds the modem answers at.

TEST_F(HayesTest, AnswersOnlyAtItsSpeeds) {
  // This is the speed between computer and modem, which is apart from the speed of a call: 14400
  // gets no answer here, though the modem reports CONNECT 14400 for calls.
  const struct {
    uint32_t speed;
    bool answers;
  } cases[] = {{300, false},  {1200, true},  {2400, true},  {4800, false},  {9600, true},   {14400, false},
               {19200, true}, {38400, true}, {57600, true}, {115200, true}, {230400, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.speed);
    SetUp();
    Open(c.speed);
    EXPECT_EQ(Say(port, "ATE1V1Q0\r"), c.answers ? "ATE1V1Q0\r" + kOk : "");
    // At a wrong speed the modem not only stays silent, it also does not record the line as a
    // command.
    EXPECT_EQ(modem->Commands().size(), c.answers ? 1u : 0u);
    TearDown();
  }
}

TEST_F(HayesTest, SpeedsAreTheModemsOwn) {
  // Replaces the whole list, so 2400, which the modem answers at by default, gets no answer any
  // more.
  modem->Config().speeds = {4800};
  Open(2400);
  EXPECT_EQ(Say(port, "AT\r"), "");
  SetSpeed(port, 4800);   // as the probe tries the next speed
  // The exact answer also shows that the AT sent at 2400 left nothing behind in the command line
  // that would spoil this one.
  EXPECT_EQ(Say(port, "AT\r"), "AT\r" + kOk);
}

TEST_F(HayesTest, OnlineAtASpeedTheModemDoesNotAnswerAtIsGarbage) {
  service->Echo();
  Connect();
  SetSpeed(port, 4800);
  std::string back = Say(port, "hello");
  // At the wrong speed the bytes arrive changed, not lost: five go out, five are heard and five
  // come back. The count is asserted first because the loop below indexes both strings.
  ASSERT_EQ(service->BytesHeard().size(), 5u);
  ASSERT_EQ(back.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(service->BytesHeard()[i], "hello"[i]);
    EXPECT_NE(back[i], "hello"[i]);
  }
  // The call itself has survived the wrong speed, and at 2400 the same far end echoes the text
  // unchanged.
  SetSpeed(port, 2400);
  EXPECT_EQ(Say(port, "ok"), "ok");
}

// ---------------------------------------------------------------------------
// Dialing.

TEST_F(HayesTest, DialingAFarEndConnectsAndCarriesDataBothWays) {
  service->Greet("HELLO\r\n", 200).Reply("PING\n", "PONG\n", 100);
  Open();
  Say(port, "ATE1V1Q0X2M1\r");
  EXPECT_EQ(Say(port, "ATDT555-1234\r", 100), "ATDT555-1234\r");   // the echo only

  uint64_t took = 0;
  std::string got = AwaitText(port, "\r\nCONNECT 14400\r\n", 10000, &took);
  EXPECT_EQ(got, "\r\nCONNECT 14400\r\n");
  // Say above already let 100 ms pass after the dial command, and AwaitText counts only from its
  // own start, hence the 100 added. The tolerance covers the time both texts need on the line.
  EXPECT_NEAR(static_cast<double>(took + 100), 6000.0, 200.0);
  EXPECT_EQ(AwaitText(port, "HELLO\r\n", 300), "HELLO\r\n");

  SetSpeed(port, 19200);   // the dialing follows the CONNECT speed
  // The reply comes 100 ms after the far end has heard the line. Five characters take under 3 ms
  // at 19200, so nothing is in after 90 ms and the whole PONG is there after 110.
  EXPECT_EQ(Say(port, "PING\n", 90), "");
  sim::Advance(20);
  EXPECT_EQ(ReadAll(port), "PONG\n");
  EXPECT_EQ(service->BytesHeard(), "PING\n");
  ASSERT_EQ(modem->Dials().size(), 1u);
  // dialled keeps the dial string as it was typed after ATD, while number has only the digits that
  // are looked up in the phone book.
  EXPECT_EQ(modem->Dials()[0].dialled, "T555-1234");
  EXPECT_EQ(modem->Dials()[0].number, kNumber);
  EXPECT_EQ(modem->Dials()[0].method, 'T');
}

TEST_F(HayesTest, ConnectLineFollowsXAndV) {
  // X0 gives the bare CONNECT, the other X settings shown add the speed. Under V0 the line becomes
  // a number: 1 for the bare CONNECT, 15 for 14400 and 12 for 9600. \V1 and \V2 lengthen only a
  // line in words that also has the speed, so V0 and X0 give the same with \V1 as without it.
  const struct {
    const char *init;
    uint32_t speed;
    std::string connect;
  } cases[] = {
      {"ATX0\r", 14400, "\r\nCONNECT\r\n"},
      {"ATX1\r", 14400, "\r\nCONNECT 14400\r\n"},
      {"ATX4\r", 2400, "\r\nCONNECT 2400\r\n"},
      {"ATV0X0\r", 14400, "1\r"},
      {"ATV0X1\r", 14400, "15\r"},
      {"ATV0X2\r", 9600, "12\r"},
      {"ATQ1X4\r", 14400, ""},
      {"AT\\V1\r", 14400, "\r\nCONNECT 14400/NONE\r\n"},
      {"AT\\V2\r", 2400, "\r\nCONNECT 2400/V22B/NONE\r\n"},
      {"ATV0\\V1\r", 14400, "15\r"},
      {"ATX0\\V1\r", 14400, "\r\nCONNECT\r\n"},
      {"ATW1\r", 14400, "\r\nCARRIER 14400\r\n\r\nPROTOCOL: NONE\r\n\r\nCONNECT 14400\r\n"},
      {"ATW2\r", 9600, "\r\nCONNECT 9600\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.init);
    SetUp();
    modem->PhoneBook()[kNumber] = hayes::Answer(service, c.speed, 3000);
    Open();
    Say(port, c.init);
    // Takes in the echo, so that the read below holds only the connect line. The ring time of 3000
    // ms must be longer than this Say waits, or the connect line would be taken in here and lost.
    Say(port, std::string("ATDT") + kNumber + "\r");
    sim::Advance(3000);
    EXPECT_EQ(ReadAll(port), c.connect);
    EXPECT_EQ(modem->GetState(), State::kOnline);
    TearDown();
  }
}

TEST_F(HayesTest, DialMethodIsToneOrPulseAndRemembered) {
  Open();
  Say(port, "ATDP9,(555) 1234\r");
  // While a dial runs, a character ends it and is not a command. Without this the next ATD line
  // would be used up in ending the dial.
  Say(port, "\r");   // ends the dial
  Say(port, "ATD5551234\r");
  Say(port, "\r");
  Say(port, "ATDT1\r");
  ASSERT_EQ(modem->Dials().size(), 3u);
  EXPECT_EQ(modem->Dials()[0].method, 'P');
  // The comma, the brackets and the blank are left out of the number. The second dial names no
  // method and so keeps the P of the first, until the T of the third replaces it.
  EXPECT_EQ(modem->Dials()[0].number, "95551234");
  EXPECT_EQ(modem->Dials()[1].method, 'P');
  EXPECT_EQ(modem->Dials()[2].method, 'T');
}

TEST_F(HayesTest, DialOutcomes) {
  // X decides what the caller is told. Where busy or a missing dial tone is not reported, the dial
  // goes on until S7 runs out, 50 seconds by default, and ends in NO CARRIER. S6 and S7 count
  // seconds: with S7=20 a far end that would answer after 25000 ms is given up at 20000. For the
  // dead line it is the modem's own line that lacks the dial tone, whatever the phone book says.
  const struct {
    const char *name;
    const char *init;
    hayes::PhoneEntry entry;
    bool dialTone;
    std::string word;
    uint64_t after;   // ms from the dial command
  } cases[] = {
      {"busy under X2", "ATX2\r", hayes::Busy(4000), true, "BUSY", 4000},
      {"busy under X4", "ATX4\r", hayes::Busy(3000), true, "BUSY", 3000},
      {"busy not told under X1", "ATX1\r", hayes::Busy(), true, "NO CARRIER", 50000},
      {"no dial tone under X2", "ATX2\r", hayes::NoDialTone(), true, "NO DIAL TONE", 2000},
      {"no dial tone, blind under X1", "ATX1\r", hayes::NoDialTone(), true, "NO CARRIER", 50000},
      {"no dial tone, blind under X3", "ATX3\r", hayes::NoDialTone(), true, "NO CARRIER", 50000},
      {"dead line under X4", "ATX4\r", hayes::Answer(nullptr), false, "NO DIAL TONE", 2000},
      {"no answer", "ATX2\r", hayes::NoAnswer(), true, "NO CARRIER", 50000},
      {"no answer within S7", "ATX2S7=20\r", hayes::Answer(nullptr, 14400, 25000), true, "NO CARRIER", 20000},
      {"S6 is the dial tone wait", "ATX2S6=5\r", hayes::NoDialTone(), true, "NO DIAL TONE", 5000},
      {"busy under X5", "ATX5\r", hayes::Busy(3000), true, "BUSY", 3000},
      {"busy under X7", "ATX7\r", hayes::Busy(3000), true, "BUSY", 3000},
      {"no dial tone under X5", "ATX5\r", hayes::NoDialTone(), true, "NO DIAL TONE", 2000},
      {"no dial tone under X6", "ATX6\r", hayes::NoDialTone(), true, "NO DIAL TONE", 2000},
      {"no dial tone under X7", "ATX7\r", hayes::NoDialTone(), true, "NO DIAL TONE", 2000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    modem->PhoneBook()[kNumber] = c.entry;
    // Set after SetUp and before the dial, like the phone book's entry above, so that both belong
    // to the modem this case dials with.
    modem->Config().dialTone = c.dialTone;
    // DialUntil counts from the writing of the command, so the tolerance has to cover the 50 ms
    // the command takes to cross the line and the time the result needs to come back.
    EXPECT_NEAR(static_cast<double>(DialUntil(c.init, c.word)), static_cast<double>(c.after), 150.0);
    EXPECT_EQ(modem->GetState(), State::kCommand);
    TearDown();
  }
}

// A far end that must first be reached, as one across a network: how it
// stands from so many ms after the dial on (ringing before the first), and
// what the modem told it.
class Reachable : public hayes::FarEnd {
 public:
  explicit Reachable(std::vector<std::pair<uint64_t, hayes::Pickup>> script) : script_(std::move(script)) {}
  void Dialled(uint64_t now) override {
    // The counters let the tests check that a dial is told once and then ends in either one Answer
    // or one Cancel.
    ++dialled;
    dialledAt_ = now;
  }
  hayes::Pickup Reached(uint64_t now) override {
    hayes::Pickup pickup = hayes::Pickup::kRinging;
    // The last step whose time has come decides, so a script must list its steps by rising time.
    // With {500, kAnswered} the far end rings at 499 ms after the dial and has answered at 500; an
    // empty script rings forever.
    for (const auto &[at, state] : script_)
      if (now - dialledAt_ >= at) pickup = state;
    return pickup;
  }
  void Cancel(uint64_t) override { ++cancelled; }
  void Answer(hayes::FarEndLink &, uint64_t) override { ++answered; }
  void Receive(uint8_t, uint64_t) override {}

  int dialled = 0, cancelled = 0, answered = 0;

 private:
  std::vector<std::pair<uint64_t, hayes::Pickup>> script_;
  uint64_t dialledAt_ = 0;
};

TEST_F(HayesTest, AFarEndThatMustBeReached) {
  using hayes::Pickup;
  // CONNECT needs both the ring time to be over and the far end to have answered, so the later of
  // the two counts: 3000 and 500 give 3000, 1000 and 2500 give 2500. Busy, where X reports it, and
  // unreachable do not wait for the ring time: unreachable at 1500 ends a dial whose ring time is
  // 3000. S7 limits both waits.
  const struct {
    const char *name;
    const char *init;
    uint32_t ringTime;
    std::vector<std::pair<uint64_t, Pickup>> script;
    std::string word;
    uint64_t after;   // ms from the dial command
  } cases[] = {
      {"answered early: CONNECT when the ring time ends",
       "ATX4\r",
       3000,
       {{500, Pickup::kAnswered}},
       "CONNECT 14400",
       3000},
      {"answered late: CONNECT once it has", "ATX4\r", 1000, {{2500, Pickup::kAnswered}}, "CONNECT 14400", 2500},
      {"busy under X4", "ATX4\r", 3000, {{800, Pickup::kBusy}}, "BUSY", 800},
      {"busy under X0 rings on until S7", "ATX0S7=10\r", 3000, {{800, Pickup::kBusy}}, "NO CARRIER", 10000},
      {"unreachable at once", "ATX4\r", 3000, {{0, Pickup::kUnreachable}}, "NO CARRIER", 100},
      {"unreachable after a while", "ATX4\r", 3000, {{1500, Pickup::kUnreachable}}, "NO CARRIER", 1500},
      {"never reached within S7", "ATX4S7=10\r", 3000, {}, "NO CARRIER", 10000},
      {"answered after S7", "ATX4S7=5\r", 3000, {{6000, Pickup::kAnswered}}, "NO CARRIER", 5000},
      {"a ring time longer than S7", "ATX4S7=5\r", 8000, {{0, Pickup::kAnswered}}, "NO CARRIER", 5000},
  };
  // Every case runs twice, the second time with a PhoneLine between modem and far end. The same
  // outcomes and counts are expected, so the line in between has to pass on the dial, the state,
  // the answer and the cancelling.
  for (bool paced : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (paced ? ", behind a phone line" : ""));
      SetUp();
      // Kept under its own type, because the counters are read from it below even when the phone
      // book holds the PhoneLine around it.
      auto farEnd = std::make_shared<Reachable>(c.script);
      std::shared_ptr<hayes::FarEnd> reached = farEnd;
      if (paced) reached = std::make_shared<hayes::PhoneLine>(farEnd, 14400);
      modem->PhoneBook()[kNumber] = hayes::Answer(reached, 14400, c.ringTime);
      // The dial command takes 50 ms to cross the line at 2400 bit/s.
      EXPECT_NEAR(static_cast<double>(DialUntil(c.init, c.word)), static_cast<double>(c.after + 50), 110.0);
      // rfind with position 0 matches only at the start of the text, so this is true for "CONNECT
      // 14400" and false for the other words.
      const bool connected = c.word.rfind("CONNECT", 0) == 0;
      EXPECT_EQ(modem->GetState(), connected ? State::kOnline : State::kCommand);
      // Leaves time for a second Cancel or a late Answer, which the counts below would show.
      sim::Advance(1000);
      EXPECT_EQ(farEnd->dialled, 1);
      EXPECT_EQ(farEnd->answered, connected ? 1 : 0);
      EXPECT_EQ(farEnd->cancelled, connected ? 0 : 1);
      TearDown();
    }
  }
}

// A far end not reached yet is looked at whenever the modem is called, not
// only at its next look of its own: the call comes as soon as it answers.
TEST_F(HayesTest, AFarEndBeingReachedIsLookedAtWheneverTheModemIsCalled) {
  auto farEnd =
      std::make_shared<Reachable>(std::vector<std::pair<uint64_t, hayes::Pickup>>{{3, hayes::Pickup::kAnswered}});
  hayes::HayesModem alone;
  std::string heard;
  alone.OnOutput([&](uint8_t byte) { heard += static_cast<char>(byte); });
  // A ring time of 0 leaves only the far end's own answer to wait for, so the moment of the call
  // depends on when the modem looks at it.
  alone.PhoneBook()[kNumber] = hayes::Answer(farEnd, 38400, 0);
  // The modem runs here without a port or a clock, on times given by hand. The whole command comes
  // in at 0, so the far end's 3 ms count from 0 as well: still dialing at 2, online at 3.
  for (char c : std::string("ATDT") + kNumber + "\r") alone.Receive(static_cast<uint8_t>(c), 2400, 0);
  alone.Advance(2);
  EXPECT_EQ(alone.GetState(), State::kDialing);
  alone.Advance(3);
  EXPECT_EQ(alone.GetState(), State::kOnline);
  EXPECT_NE(heard.find("CONNECT 38400"), std::string::npos) << heard;
  EXPECT_EQ(farEnd->answered, 1);
}

TEST_F(HayesTest, AnAbandonedDialCallsOffTheFarEnd) {
  const struct {
    const char *name;
    std::function<void(PortHandle)> abandon;
  } cases[] = {
      {"a character", [](PortHandle p) { Write(p, "\r"); }},
      {"ATH", [](PortHandle p) { Write(p, "ATH\r"); }},
      {"DTR dropped", [](PortHandle p) { Serial().Escape(p, CLRDTR); }},
      {"the port closed", [](PortHandle p) { Serial().Close(p); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto farEnd =
        std::make_shared<Reachable>(std::vector<std::pair<uint64_t, hayes::Pickup>>{{3000, hayes::Pickup::kAnswered}});
    modem->PhoneBook()[kNumber] = hayes::Answer(farEnd, 14400, 2000);
    Open();
    // One second into the dial the far end is still ringing, as it would answer at 3000 and the
    // ring time is 2000. Nothing may have been called off yet, or the count after the abandoning
    // would prove nothing.
    Say(port, std::string("ATDT") + kNumber + "\r", 1000);
    EXPECT_EQ(farEnd->cancelled, 0);
    c.abandon(port);
    sim::Advance(5000);   // past the time it would have answered
    EXPECT_EQ(modem->GetState(), State::kCommand);
    EXPECT_EQ(farEnd->dialled, 1);
    // Whichever way the dial is given up, the far end is told exactly once and does not get the
    // call afterwards.
    EXPECT_EQ(farEnd->cancelled, 1);
    EXPECT_EQ(farEnd->answered, 0);
    TearDown();
  }
}

// A dial string that ends in ";" dials and leaves the modem in command mode.
TEST_F(HayesTest, ASemicolonDialsAndStaysInCommandMode) {
  Open();
  // The OK comes right after the command, without waiting for the far end, which would answer
  // after 6000 ms. The pause of 10000 ms below shows that no call follows.
  EXPECT_EQ(Say(port, std::string("ATDT") + kNumber + ";\r"), std::string("ATDT") + kNumber + ";\r" + kOk);
  sim::Advance(10000);
  EXPECT_EQ(ReadAll(port), "");
  EXPECT_EQ(modem->GetState(), State::kCommand);
  EXPECT_EQ(service->Calls(), 0);
  ASSERT_EQ(modem->Dials().size(), 1u);
  EXPECT_EQ(modem->Dials()[0].number, kNumber);
  // DL dials the same number again, for a call this time.
  Write(port, "ATDL\r");
  EXPECT_NE(AwaitText(port, "CONNECT 14400\r\n", 60000).find("CONNECT 14400"), std::string::npos);
  ASSERT_EQ(modem->Dials().size(), 2u);
  // DL repeats the number but not the semicolon, so this dial goes on to a call.
  EXPECT_EQ(modem->Dials()[1].number, kNumber);
}

TEST_F(HayesTest, UnknownNumbersRingOut) {
  Open();
  Write(port, "ATDT999\r");
  uint64_t took = 0;
  EXPECT_EQ(AwaitText(port, kNoCarrier, 60000, &took), "ATDT999\r" + kNoCarrier);
  // A number missing from the phone book is treated like one that nobody answers: the modem gives
  // up when the factory's S7 of 50 seconds is over.
  EXPECT_NEAR(static_cast<double>(took), 50000.0, 150.0);
}

TEST_F(HayesTest, AnyCharacterEndsTheDial) {
  Open();
  Say(port, std::string("ATDT") + kNumber + "\r", 1000);
  uint64_t took = 0;
  // Sent one second into a dial that would be answered after six, so the NO CARRIER can only come
  // from the character.
  Write(port, "\r");
  EXPECT_EQ(AwaitText(port, kNoCarrier, 1000, &took), kNoCarrier);   // no echo of the \r
  EXPECT_LT(took, 100u);
  EXPECT_EQ(modem->GetState(), State::kCommand);
  sim::Advance(10000);
  EXPECT_EQ(ReadAll(port), "");   // the call never comes
  EXPECT_EQ(service->Calls(), 0);
}

// ---------------------------------------------------------------------------
// Leaving online mode.

TEST_F(HayesTest, EscapeKeepsTheCallForCommands) {
  // The reply is due 1500 ms after the pluses. By then the guard time of 1000 ms is over and the
  // modem has gone to command mode, so it falls into the time when data must not reach the
  // computer.
  service->Reply("+++", "unheard", 1500);
  Connect();
  EXPECT_EQ(Escape(), kOk);
  EXPECT_EQ(modem->GetState(), State::kEscaped);
  EXPECT_TRUE(service->InCall());
  EXPECT_EQ(service->BytesHeard(), "+++");   // passed on as data, as modems do
  sim::Advance(1000);
  EXPECT_EQ(ReadAll(port), "");   // the far end's data is not for command mode

  // The exact answer shows that the reply that came in meanwhile was dropped, not held back until
  // the modem is online again.
  EXPECT_EQ(Say(port, "ATO\r"), "ATO\r\r\nCONNECT 14400\r\n");
  EXPECT_EQ(modem->GetState(), State::kOnline);
  Say(port, "data");
  // The far end has heard the pluses and the data but not ATO, as commands given during the call
  // stay with the modem.
  EXPECT_EQ(service->BytesHeard(), "+++data");

  EXPECT_EQ(Escape(), kOk);
  EXPECT_EQ(Say(port, "ATH\r"), "ATH\r" + kOk);
  EXPECT_EQ(modem->GetState(), State::kCommand);
  EXPECT_FALSE(service->InCall());
}

TEST_F(HayesTest, I11TellsOfTheLastCall) {
  Connect();
  EXPECT_EQ(Escape(), kOk);
  // The call is still held at this point, so the report covers a call in progress as well. Before
  // any call the answer is NO LAST CALL.
  EXPECT_EQ(Say(port, "ATI11\r"), "ATI11\r\r\nLAST CONNECT 14400\r\nPROTOCOL NONE\r\nCOMPRESSION NONE\r\n" + kOk);
}

TEST_F(HayesTest, S2IsTheEscapeCharacter) {
  // 42 is the code of "*". The pluses below have full silence around them and would be an escape
  // under the factory's S2; here they are plain data and bring no OK.
  Connect("ATS2=42\r");
  sim::Advance(1000);
  Write(port, "+++");
  sim::Advance(1100);
  EXPECT_EQ(ReadAll(port), "");
  // The asterisks need a silence of their own before them. The wait after them allows for the
  // second guard time of 1000 ms and for the OK to cross the line.
  sim::Advance(1000);
  Write(port, "***");
  EXPECT_EQ(AwaitText(port, kOk, 1200), kOk);
  EXPECT_EQ(modem->GetState(), State::kEscaped);
}

// An escape takes exactly three escape characters, close together, with a guard time of silence
// before the first and after the last. Each case breaks one of these: an x just before, a y 500 ms
// after, 1100 ms between the pluses, or a fourth plus.
TEST_F(HayesTest, PlusesWithoutTheGuardTimesAreData) {
  const struct {
    const char *name;
    std::vector<std::pair<uint32_t, std::string>> writes;   // pause before, text
  } cases[] = {
      {"no silence before", {{1000, "x+++"}}},
      {"no silence after", {{1000, "+++"}, {500, "y"}}},
      {"too far apart", {{1000, "+"}, {1100, "+"}, {1100, "+"}}},
      {"four of them", {{1000, "++++"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect();
    std::string sent;
    for (const auto &w : c.writes) {
      sim::Advance(w.first);
      Write(port, w.second);
      sent += w.second;
    }
    // Three times the guard time, so an escape still pending would have been answered by now.
    sim::Advance(3000);
    EXPECT_EQ(ReadAll(port), "");
    EXPECT_EQ(modem->GetState(), State::kOnline);
    EXPECT_EQ(service->BytesHeard(), sent);
    TearDown();
  }
}

TEST_F(HayesTest, GuardTimeIsS12) {
  Connect("ATS12=10\r");   // a fifth of a second
  // S12 counts fiftieths of a second, so 10 is 200 ms before and 200 ms after. The 300 ms allowed
  // below leave room for the characters on the line but are far too short for the factory's guard
  // time of 1000 ms.
  sim::Advance(200);
  Write(port, "+++");
  EXPECT_EQ(AwaitText(port, kOk, 300), kOk);
}

TEST_F(HayesTest, FaultyModemsThatKeepTheCall) {
  const struct {
    const char *name;
    std::function<void(hayes::HayesConfig &)> fault;
    bool escapes;
  } cases[] = {
      {"ignores the escape", [](hayes::HayesConfig &c) { c.ignoreEscape = true; }, false},
      {"ignores ATH", [](hayes::HayesConfig &c) { c.ignoreHangUp = true; }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.fault(modem->Config());
    Connect();
    EXPECT_EQ(Escape(), c.escapes ? kOk : "");
    if (c.escapes) {
      EXPECT_EQ(Say(port, "ATH\r"), "ATH\r");   // the echo, and no answer
      // An H later in a line is ignored too, and the whole line goes without a result, although Q0
      // in it asks for results.
      EXPECT_EQ(Say(port, "ATQ0E1H\r"), "ATQ0E1H\r");
      EXPECT_EQ(modem->GetState(), State::kEscaped);
    } else {
      EXPECT_EQ(modem->GetState(), State::kOnline);
    }
    EXPECT_TRUE(service->InCall());
    TearDown();
  }
}

TEST_F(HayesTest, DroppingDtr) {
  // &D decides what a drop of DTR does: the factory's &D2 hangs up, &D3 hangs up and also resets
  // the settings, &D1 keeps the call but goes to command mode, and &D0 does nothing. The results
  // column tells &D3 apart: X1 was set before the dial and only there it is back at the factory's
  // 4.
  const struct {
    const char *name;
    std::string init;   // the initialisation before dialing
    std::function<void(PortHandle)> drop;
    State state;
    std::string answer;   // read once DTR is back up
    int results;          // the X setting afterwards
  } cases[] = {
      {"through the settings", "ATE1V1Q0X2M1\r", [](PortHandle p) { SetDtrControl(p, DTR_CONTROL_DISABLE); },
       State::kCommand, kNoCarrier, 2},
      {"by hand", "ATE1V1Q0X2M1\r", [](PortHandle p) { Serial().Escape(p, CLRDTR); }, State::kCommand, kNoCarrier, 2},
      {"by hand, &D3 resets", "AT&D3X1\r", [](PortHandle p) { Serial().Escape(p, CLRDTR); }, State::kCommand,
       kNoCarrier, 4},
      {"&D1 goes to command mode", "AT&D1X1\r", [](PortHandle p) { Serial().Escape(p, CLRDTR); }, State::kEscaped, kOk,
       1},
      {"&D0 ignores it", "AT&D0X1\r", [](PortHandle p) { Serial().Escape(p, CLRDTR); }, State::kOnline, "", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect(c.init);
    c.drop(port);
    sim::Advance(100);
    Serial().Escape(port, SETDTR);
    EXPECT_EQ(ReadAll(port), c.answer);
    EXPECT_EQ(modem->GetState(), c.state);
    // In the escaped state as well as online the call is still up; only command mode means that it
    // has ended.
    EXPECT_EQ(service->InCall(), c.state != State::kCommand);
    EXPECT_EQ(modem->Settings().results, c.results);
    TearDown();
  }
}

TEST_F(HayesTest, ModemBuiltToIgnoreDtrKeepsItAfterFactoryReset) {
  // This belongs to how the modem is built and not to its settings, so &F does not undo it. By the
  // settings alone &F would bring back &D2, under which the drop below ends the call.
  modem->Config().ignoreDtr = true;
  Connect("AT&F\r");
  SetDtrControl(port, DTR_CONTROL_DISABLE);
  sim::Advance(100);
  EXPECT_EQ(ReadAll(port), "");
  EXPECT_EQ(modem->GetState(), State::kOnline);
}

TEST_F(HayesTest, DtrDownWhileDialingEndsTheDial) {
  Open();
  Say(port, std::string("ATDT") + kNumber + "\r", 1000);
  Serial().Escape(port, CLRDTR);
  // The result is sent and can be read although DTR is still down; it is only what the computer
  // sends that the modem ignores in that state.
  EXPECT_EQ(AwaitText(port, kNoCarrier, 100), kNoCarrier);
  EXPECT_EQ(modem->GetState(), State::kCommand);
}

TEST_F(HayesTest, ModemIgnoresTheComputerWhileDtrIsDown) {
  Open();
  Serial().Escape(port, CLRDTR);
  EXPECT_EQ(Say(port, "AT\r"), "");
  Serial().Escape(port, SETDTR);
  // The AT sent while DTR was down has left no trace in the command line, or this echo and answer
  // would differ.
  EXPECT_EQ(Say(port, "AT\r"), "AT\r" + kOk);
}

TEST_F(HayesTest, ClosingThePortHangsUp) {
  Connect();
  Serial().Close(port);
  EXPECT_EQ(modem->GetState(), State::kCommand);
  EXPECT_FALSE(service->InCall());
  EXPECT_NE(sim::Line(1).ToLibrary().find(kNoCarrier), std::string::npos);   // said to nobody
  const sim::LineEvent *last = nullptr;
  // Walks the whole record and keeps the last byte sent towards the computer, which belongs to the
  // NO CARRIER. It went out on the line after the port had closed, so its delivered value is -1.
  for (const sim::LineEvent &e : sim::Line(1).Record())
    if (e.kind == LineEventKind::kToComputer) last = &e;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->delivered, -1);
}

TEST_F(HayesTest, LosingTheCarrier) {
  // The lambdas capture this and look up port and service only when called. Each case's SetUp has
  // made those anew by then; copies taken while the table is built would belong to the earlier
  // setup.
  const struct {
    const char *name;
    std::function<void()> lose;
  } cases[] = {
      {"the line breaks", [] { sim::Line(1).LoseCarrier(); }},
      {"the far end hangs up",
       [this] {
         // The far end hangs up on the third byte it hears, which is the c of the text written
         // next.
         service->HangUpAfterBytes(3);
         Write(port, "abc");
       }},
      {"the line breaks in command mode",
       [this] {
         EXPECT_EQ(Escape(), kOk);
         sim::Line(1).LoseCarrier();
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect();
    c.lose();
    EXPECT_EQ(AwaitText(port, kNoCarrier, 100), kNoCarrier);
    EXPECT_EQ(modem->GetState(), State::kCommand);
    EXPECT_FALSE(service->InCall());
    // After the loss the modem takes commands again at once, without a reset, also when the call
    // was lost while escaped.
    EXPECT_EQ(Say(port, "AT\r"), "AT\r" + kOk);
    TearDown();
  }
}

// The modem alone, on times given by hand, as a real-time tool would run it.
// The bytes of one write, given together, come to what they come to byte
// by byte: the far end hears the same, and an escape comes at the same byte.
TEST(HayesCore, BytesGivenTogetherAreTakenAsOneByOne) {
  // The escape case puts 1000 ms before the pluses and 1001 after them, so ATH arrives as a
  // command. With a guard time of 0 the escape falls in the middle of a single write: ab and the
  // pluses are data, and ATH in the same string must already be taken as a command.
  const struct {
    const char *name, *init;
    std::vector<std::pair<uint64_t, std::string>> writes;   // at, bytes
  } cases[] = {
      {"data", "ATS12=50\r", {{7000, "a line\n"}, {7001, "more"}}},
      {"an escape after the guard time", "ATS12=50\r", {{7000, "x"}, {8000, "+++"}, {9001, "ATH\r"}}},
      {"pluses amid data", "ATS12=50\r", {{7000, "a+++b"}, {9000, "+++c"}}},
      {"a guard time of 0", "ATS12=0\r", {{7000, "ab+++ATH\r"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string said[2], heard[2];
    State states[2];
    // Run 0 gives the bytes one by one and run 1 gives each write as a whole. The two runs are
    // only compared with each other, so this test fixes no expected text of its own.
    for (int together = 0; together < 2; ++together) {
      HayesModem modem;
      auto service = std::make_shared<sim::ScriptedFarEnd>();
      modem.PhoneBook()[kNumber] = hayes::Answer(service, 9600, 5000);
      // The init capture binds a reference to this run's string, so the output of the two runs is
      // kept apart.
      modem.OnOutput([&out = said[together]](uint8_t byte) { out += static_cast<char>(byte); });
      auto send = [&](std::string_view text, uint64_t at) {
        if (together) return modem.Receive(text, 2400, at);
        for (char ch : text) modem.Receive(static_cast<uint8_t>(ch), 2400, at);
      };
      send(c.init, 100);
      send("ATDT5551234\r", 200);
      // The dial was given at 200 and the far end answers after 5000, so the call is up at 5200,
      // well before the first write at 7000.
      modem.Advance(5200);
      for (const auto &[at, bytes] : c.writes) send(bytes, at);
      // Later than any guard time started by the writes, so an escape that is still due has
      // happened in both runs.
      modem.Advance(12000);
      heard[together] = service->BytesHeard();
      states[together] = modem.GetState();
    }
    EXPECT_EQ(said[1], said[0]);
    EXPECT_EQ(heard[1], heard[0]);
    EXPECT_EQ(states[1], states[0]);
  }
}

TEST(HayesCore, RunsOnTheTimesItIsGiven) {
  HayesModem modem;
  auto service = std::make_shared<sim::ScriptedFarEnd>();
  modem.PhoneBook()[kNumber] = hayes::Answer(service, 9600, 5000);
  std::string out;
  modem.OnOutput([&out](uint8_t byte) { out += static_cast<char>(byte); });
  auto send = [&modem](std::string_view text, uint64_t at) {
    for (char c : text) modem.Receive(static_cast<uint8_t>(c), 2400, at);
  };

  send("ATDT5551234\r", 100);
  // 100 for the dial plus 5000 until the answer. A caller can sleep until this time, as nothing
  // happens earlier on its own: at 5099 the modem is still dialing.
  EXPECT_EQ(modem.NextEvent(), 5100u);
  modem.Advance(5099);
  EXPECT_EQ(modem.GetState(), State::kDialing);
  modem.Advance(5100);
  EXPECT_EQ(out, "ATDT5551234\r\r\nCONNECT 9600\r\n");

  out.clear();
  // Exactly 1000 ms after the call came up at 5100, which is just enough silence for the first
  // plus to open an escape.
  send("+", 6100);
  send("+", 6101);
  send("+", 6102);
  // The second guard time counts from the last plus: 6102 and 1000 ms.
  EXPECT_EQ(modem.NextEvent(), 7102u);
  // A byte at the very end of the guard time comes after the escape.
  send("A", 7102);
  // No Advance was needed before the A: Receive first does what is due by its time, which gives
  // the OK, and then takes the byte as the start of a command, which gives its echo. The far end
  // does not hear it.
  EXPECT_EQ(out, kOk + "A");
  EXPECT_EQ(modem.GetState(), State::kEscaped);
  EXPECT_EQ(service->BytesHeard(), "+++");
}

}   // namespace
