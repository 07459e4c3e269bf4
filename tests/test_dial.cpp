// Dialing, the speaker and hanging up, against the Hayes modem emulator.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/dial.h"
#include "shared/flags.h"
#include "status/messages.h"
#include "tests/support.h"
#include "tests/world.h"

namespace {

using sim::Port;

// Runs ModemDial and ModemHangUp against an emulated modem on COM2 and checks the answer, the
// commands the modem received, the report codes and the port's state. SetUp installs a default
// modem, and a test that needs another one calls UseModem again before it dials. Dial leaves the
// port open whether or not it connects, so a test that dials twice calls CommClose in between.
// ConnectedFlag and the speaker mode are global and are put back around each test.
class DialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before UseModem, which copies this pointer into the phone book entry.
    far = std::make_shared<sim::ScriptedFarEnd>();
    UseModem({});
    ConnectedFlag = 0;
  }
  // A modem of this make on COM2, with the service's number in its phone book.
  void UseModem(hayes::HayesConfig config) {
    // The line goes first because its port still refers to the old modem, which the next
    // assignment destroys.
    sim::RemoveLine();
    modemHeld = std::make_unique<hayes::HayesModem>(config);
    Modem().PhoneBook()["5551234"] = hayes::Answer(far, 14400, 3000);
    sim::InstallLine({Port::Absent(), Port::With(Modem()), Port::Absent(), Port::Absent()});
  }
  // The speaker mode outlasts a test, and the command lists elsewhere expect the M1 it gives.
  void TearDown() override { Korvel_Speaker(1); }

  hayes::HayesModem &Modem() { return *modemHeld; }
  Attempt Dial(const char *phone = "5551234", int32_t attempts = 1, uint32_t options = 0) {
    return ModemDial(phone, "2", &speed, attempts, 3000, options);
  }

  // The devices outlive the world, which takes them off the line.
  std::unique_ptr<hayes::HayesModem> modemHeld;
  std::shared_ptr<sim::ScriptedFarEnd> far;
  World world;
  int32_t speed = 2400;
};

// The M digit follows the speaker mode, option 8 turns X2 into X1, and option 4 dials with P
// instead of T.
TEST_F(DialTest, CommandsFollowTheSpeakerModeAndTheOptions) {
  struct Case {
    int32_t speaker;
    uint32_t options;
    std::vector<std::string> commands;
    char method;
  } cases[] = {
      {1, 0, {"ATE1V1Q0X2M1", "ATDT5551234"}, 'T'},
      {0, 8, {"ATE1V1Q0X1M0", "ATDT5551234"}, 'T'},
      {3, 4, {"ATE1V1Q0X2M3", "ATDP5551234"}, 'P'},
  };
  for (const Case &c : cases) {
    hayes::HayesModem m;
    World fresh;
    m.PhoneBook()["5551234"] = hayes::Answer(far, 14400, 3000);
    sim::InstallLine({Port::Absent(), Port::With(m), Port::Absent(), Port::Absent()});
    EXPECT_EQ(Korvel_Speaker(c.speaker), c.speaker);
    // ModemDial writes the reported speed back through its pointer, so each round starts again
    // from 2400.
    speed = 2400;
    EXPECT_EQ(Dial("5551234", 1, c.options), AttemptNumber(1));
    EXPECT_EQ(m.Commands(), c.commands);
    EXPECT_EQ(m.Settings().speaker, c.speaker);
    ASSERT_EQ(m.Dials().size(), 1u);
    EXPECT_EQ(m.Dials()[0].method, c.method);
    CommClose();
  }
}

// The caller's speed and the baud text keep the reported 14400, while the port itself is set to
// 19200. Report 106 follows 107 when the speed changes.
TEST_F(DialTest, AReportedSpeedBecomesThePortsSpeed) {
  world.OpenReports(3, true);
  EXPECT_EQ(Dial(), AttemptNumber(1));
  EXPECT_EQ(ConnectedFlag, 1);
  EXPECT_EQ(speed, 14400);
  EXPECT_STREQ(Placeholders.baud, "14400");
  EXPECT_EQ(sim::Line(2).Settings().BaudRate, 19200u);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{107, 106}));
}

// The number must follow CONNECT after nothing but spaces, and it ends at the first other
// character: "   28800/ARQ" gives 28800, with the port at 38400. In "/ARQ 9600" the slash comes
// first, so the speed stays 2400 and no 106 is reported. The unanswered initialisation does not
// stop the dialing.
TEST_F(DialTest, TheRestOfTheConnectLine) {
  struct Case {
    std::string connect;
    int32_t speed;
    uint32_t portSpeed;
    std::vector<intptr_t> messages;
  } cases[] = {
      {"CONNECT\r\n", 2400, 2400, {107}},
      {"CONNECT 2400\r\n", 2400, 2400, {107}},
      {"CONNECT   28800/ARQ\r\n", 28800, 38400, {107, 106}},
      {"CONNECT/ARQ 9600\r\n", 2400, 2400, {107}},
  };
  for (const Case &c : cases) {
    ScriptDevice device;
    World fresh;
    // No answer to the initialisation; CONNECT after the dial command.
    device.SendAt(4000, c.connect);
    sim::InstallLine({Port::Absent(), Port::With(device), Port::Absent(), Port::Absent()});
    fresh.OpenReports(3, true);
    speed = 2400;
    EXPECT_EQ(Dial(), AttemptNumber(1)) << c.connect;
    EXPECT_EQ(speed, c.speed) << c.connect;
    EXPECT_EQ(sim::Line(2).Settings().BaudRate, c.portSpeed) << c.connect;
    EXPECT_EQ(fresh.Messages(), c.messages) << c.connect;
    CommClose();
  }
}

TEST_F(DialTest, BusyThenConnectResetsTheModemBeforeTheSecondAttempt) {
  Modem().PhoneBook()["5551234"] = hayes::Busy(2000);
  // Late enough for the first dialing to find the number busy, early enough for the second to be
  // answered.
  sim::Schedule(sim::Now() + 6000, [&] { Modem().PhoneBook()["5551234"] = hayes::Answer(far, 9600, 3000); });
  world.OpenReports(2, true);
  EXPECT_EQ(Dial("5551234", 3), AttemptNumber(2));
  // AT&F and a new initialisation come only between attempts, not before the first.
  EXPECT_EQ(Modem().Commands(),
            (std::vector<std::string>{"ATE1V1Q0X2M1", "ATDT5551234", "AT&F", "ATE1V1Q0X2M1", "ATDT5551234"}));
  // With reports opened at 2 instead of 3, the change to 9600 brings no 106.
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{107, 111, 107}));
}

// Whatever the cause, each failed attempt reports 107 and then 111, so two attempts give four
// codes, and the answer is kNone.
TEST_F(DialTest, EveryAttemptFails) {
  struct Case {
    hayes::PhoneEntry entry;
    bool dialTone;
    uint32_t options;
  } cases[] = {
      {hayes::Busy(), true, 0},
      {hayes::NoAnswer(), true, 0},
      {hayes::Answer(nullptr), false, 0},   // no dial tone, and the modem waits for one
      {hayes::NoDialTone(), true, 0},
  };
  for (const Case &c : cases) {
    hayes::HayesModem m;
    World fresh;
    m.Config().dialTone = c.dialTone;
    m.PhoneBook()["5551234"] = c.entry;
    sim::InstallLine({Port::Absent(), Port::With(m), Port::Absent(), Port::Absent()});
    fresh.OpenReports(2, true);
    EXPECT_EQ(Dial("5551234", 2, c.options), Attempt::kNone);
    EXPECT_EQ(fresh.Messages(), (std::vector<intptr_t>{107, 111, 107, 111}));
    EXPECT_EQ(ConnectedFlag, 0);
    EXPECT_TRUE(sim::Line(2).IsOpen()) << "the driver closes the port";
    CommClose();
  }
}

// The limit is 250 characters. One more is refused before even the initialisation is sent, so 111
// comes without a 107.
TEST_F(DialTest, NumbersTooLongToDialAreNotDialled) {
  world.OpenReports(2, true);
  std::string longest(250, '5'), tooLong(251, '5');
  EXPECT_EQ(Dial(tooLong.c_str()), Attempt::kNone);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{111}));
  EXPECT_TRUE(Modem().Commands().empty());
  CommClose();
  // This number is not in the phone book, so only what was dialled matters and the answer is
  // ignored.
  Dial(longest.c_str());
  ASSERT_FALSE(Modem().Dials().empty());
  EXPECT_EQ(Modem().Dials()[0].number, longest);
}

// With no attempts allowed the port is still opened but nothing is sent. A port that cannot be
// opened reports 100 and no dialing.
TEST_F(DialTest, NoAttemptsOrNoPort) {
  EXPECT_EQ(Dial("5551234", 0), Attempt::kNone);
  EXPECT_TRUE(sim::Line(2).IsOpen());
  EXPECT_TRUE(Modem().Commands().empty());
  CommClose();

  world.OpenReports(3, true);
  EXPECT_EQ(ModemDial("5551234", "3", &speed, 1, 3000, 0), Attempt::kNone);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{100}));
}

// An abort has its own answer, distinct from the kNone of attempts that failed.
TEST_F(DialTest, AbortDuringTheDialWait) {
  world.At(3000, Korvel_Abort);
  EXPECT_EQ(Dial(), Attempt::kAborted);
}

class HangUpTest : public DialTest {
 protected:
  void Connect() {
    ASSERT_EQ(Dial(), AttemptNumber(1));
    // Opened only after the dialing, so that the messages hold the hang-up's codes alone. A failed
    // ASSERT above leaves only this helper, and the test goes on.
    world.OpenReports(4, true);
  }
};

// With no call up, the hang-up counts as done at once and reports 315.
TEST_F(HangUpTest, WithoutACallThereIsNothingToEnd) {
  world.OpenReports(2, true);
  EXPECT_EQ(ModemHangUp("+++"), AttemptNumber(1));
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{315}));
}

TEST_F(HangUpTest, DroppingDtrEndsTheCall) {
  Connect();
  std::string before = sim::Line(2).FromLibrary();
  EXPECT_EQ(ModemHangUp("+++"), AttemptNumber(1));
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{305}));
  EXPECT_EQ(sim::Line(2).FromLibrary(), before) << "no escape was sent";
  EXPECT_TRUE(sim::Line(2).Dtr());
  EXPECT_EQ(Modem().GetState(), hayes::HayesModem::State::kCommand);
  EXPECT_EQ(ConnectedFlag, 0);
}

// Since dropping DTR has no effect here, the hang-up goes on to the escape. A modem that answers
// it gets a plain ATH, unlike the silent one below.
TEST_F(HangUpTest, TheEscapeAndAth) {
  UseModem({.ignoreDtr = true});
  Connect();
  EXPECT_EQ(ModemHangUp("+++"), AttemptNumber(1));
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{307, 309, 311}));
  EXPECT_EQ(Modem().Commands().back(), "ATH");
  EXPECT_EQ(Modem().GetState(), hayes::HayesModem::State::kCommand);
}

TEST_F(HangUpTest, AModemThatNeverAnswers) {
  UseModem({.ignoreDtr = true});
  Connect();
  // Silenced only now, because the dialing needs the modem's answers to connect.
  Modem().Config().silent = true;
  world.OpenReports(2, true);
  std::string before = sim::Line(2).FromLibrary();
  EXPECT_EQ(ModemHangUp("+++"), Attempt::kNone);
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{313}));
  // Cuts off what the dialing wrote, leaving the five rounds of escape and hang-up command, 12
  // characters each and 60 in all.
  std::string sent = sim::Line(2).FromLibrary().substr(before.size());
  std::string attempt = "+++\rATQ0E1H\r";
  std::string five;
  for (int i = 0; i < 5; ++i) five += attempt;
  EXPECT_EQ(sent, five);
  EXPECT_EQ(ConnectedFlag, 1) << "the call may still be up";
  // DTR dropped once at the start and once at the end, each time raised again.
  int drops = 0;
  for (const sim::LineEvent &e : sim::Line(2).Record())
    if (e.kind == sim::LineEventKind::kDtr && e.value == 0) ++drops;
  // A lower bound, because the record is not cut to the hang-up as the sent text is.
  EXPECT_GE(drops, 2);
  EXPECT_TRUE(sim::Line(2).Dtr());
}

TEST_F(HangUpTest, ASecondDialingStartsWithoutACall) {
  Connect();
  EXPECT_EQ(ModemHangUp("+++"), AttemptNumber(1));
  CommClose();
  Modem().PhoneBook()["5551234"] = hayes::Busy();
  EXPECT_EQ(Dial(), Attempt::kNone);
  // Clears the codes of the first hang-up and the failed dialing, so that 315 must come from the
  // second hang-up.
  reports = Reports{};
  EXPECT_EQ(ModemHangUp("+++"), AttemptNumber(1));
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{315})) << "a failed dialing leaves nothing to hang up";
}

}   // namespace
