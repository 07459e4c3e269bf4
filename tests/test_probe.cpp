// The modem probe and Korvel_FindModem, against the Hayes modem emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel.h"
#include "modem/probe.h"
#include "shared/flags.h"
#include "status/messages.h"
#include "tests/support.h"
#include "tests/world.h"

namespace {

using sim::Port;

// The speeds at which the probe command went to a port.
std::vector<uint32_t> ProbedSpeeds(int com) {
  std::vector<uint32_t> speeds;
  uint32_t speed = 0;
  std::string line;
  // Speed changes and bytes share one record in order, so the speed last seen when the '\r' comes
  // is the one the command went out at. A gathered line counts just when it is the whole probe
  // command.
  for (const sim::LineEvent &e : sim::Line(com).Record()) {
    if (e.kind == sim::LineEventKind::kSpeed || e.kind == sim::LineEventKind::kOpen) speed = e.value;
    if (e.kind != sim::LineEventKind::kToDevice) continue;
    line += static_cast<char>(e.value);
    if (e.value == '\r') {
      if (line == "ATE1V1Q0\r") speeds.push_back(speed);
      line.clear();
    }
  }
  return speeds;
}

// The modem takes 9600 alone, so port 1 runs through five speeds at two commands each, ten in all,
// and port 2 ends at its fifth command, the first at 9600.
TEST(ProbeTest, FindsTheModemOnTheSecondPortAtItsSpeed) {
  hayes::HayesModem modem({.speeds = {9600}});
  World world;
  sim::InstallLine({Port::Unattached(), Port::With(modem), Port::Absent(), Port::Absent()});
  world.OpenReports(2, true);
  int32_t port = 1, baud = 38400;
  EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 1);
  EXPECT_EQ(port, 2);
  EXPECT_EQ(baud, 9600);
  EXPECT_STREQ(Placeholders.port, "2");
  EXPECT_STREQ(Placeholders.baud, "9600");
  EXPECT_EQ(ProbedSpeeds(1), (std::vector<uint32_t>{38400, 38400, 19200, 19200, 9600, 9600, 2400, 2400, 1200, 1200}));
  EXPECT_EQ(ProbedSpeeds(2), (std::vector<uint32_t>{38400, 38400, 19200, 19200, 9600}));
  // One 104 for each speed tried on a port gives eight: five on port 1, then 38400, 19200 and 9600
  // on port 2.
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{104, 104, 104, 104, 104, 104, 104, 104}));
  for (int com : {1, 2}) {
    EXPECT_FALSE(sim::Line(com).IsOpen()) << com;
    EXPECT_FALSE(sim::Line(com).Dtr()) << com;
  }
}

TEST(ProbeTest, FourSilentPortsTakeFortySecondsOfVirtualTime) {
  World world;
  sim::InstallLine({Port::Unattached(), Port::Unattached(), Port::Unattached(), Port::Unattached()});
  int32_t port = 1, baud = 38400;
  uint64_t start = sim::Elapsed();
  EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 0);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(baud, 38400);
  uint64_t took = sim::Elapsed() - start;
  // Four ports, five speeds and two commands at each make 40 commands, so an unanswered one costs
  // about 1000 ms; the upper bound leaves less than a second for everything else.
  EXPECT_GE(took, 40000u);
  EXPECT_LT(took, 41000u);
}

TEST(ProbeTest, TheStartingSpeedChoosesTheSpeedsTried) {
  struct Case {
    int32_t baud, after;
    std::vector<uint32_t> tried;
  } cases[] = {
      {38400, 38400, {38400, 38400, 19200, 19200, 9600, 9600, 2400, 2400, 1200, 1200}},
      {19200, 19200, {19200, 19200, 9600, 9600, 2400, 2400, 1200, 1200}},
      {1200, 1200, {1200, 1200}},
      {300, 2400, {2400, 2400, 1200, 1200}},    // not a speed of the list: 2400
      {4800, 4800, {2400, 2400, 1200, 1200}},   // the list has no 4800: the next lower
  };
  for (const Case &c : cases) {
    World world;
    sim::InstallLine({Port::Absent(), Port::Absent(), Port::Absent(), Port::Unattached()});
    int32_t port = 4, baud = c.baud;
    EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 0);
    // A failed search gives back the starting speed, not the last one tried: 38400 stays although
    // 1200 came last. Of these cases just 300 is rewritten, to 2400; 4800 is kept although the
    // tries begin at 2400.
    EXPECT_EQ(baud, c.after) << c.baud;
    EXPECT_EQ(ProbedSpeeds(4), c.tried) << c.baud;
  }
}

TEST(ProbeTest, PortsThatDoNotOpenAreReportedAndPassedOver) {
  hayes::HayesModem modem;
  World world;
  sim::InstallLine({Port::Absent(), Port::InUse(), Port::Absent(), Port::With(modem)});
  world.OpenReports(3, true);
  int32_t port = 1, baud = 2400;
  EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 1);
  EXPECT_EQ(port, 4);
  // Ports 1 to 3 give a 100 each, whether absent or in use; the 104 belongs to port 4, whose modem
  // answers at the first speed, 2400.
  EXPECT_EQ(world.Messages(), (std::vector<intptr_t>{100, 100, 100, 104}));
}

TEST(ProbeTest, OutOfRangePortsAndARunningTransmissionTouchNothing) {
  hayes::HayesModem modem;
  World world;
  sim::InstallLine({Port::With(modem), Port::Absent(), Port::Absent(), Port::Absent()});
  for (int32_t bad : {0, 5}) {
    // A search would turn 300 into 2400, so an unchanged 300 shows that a bad port is turned away
    // before the speed is adjusted.
    int32_t port = bad, baud = 300;
    EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 0);
    EXPECT_EQ(port, bad);
    EXPECT_EQ(baud, 300);
  }
  BusyFlag = 1;
  int32_t port = 1, baud = 2400;
  EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 0);
  // A refused call leaves the port at 1, where a search that ran and found nothing sets it to 0.
  EXPECT_EQ(port, 1);
  EXPECT_TRUE(sim::Line(1).Record().empty()) << "no port was opened";
}

TEST(ProbeTest, AnAbortHeldOverEndsEverySearchAtItsFirstWait) {
  hayes::HayesModem modem;
  World world;
  sim::InstallLine({Port::With(modem), Port::Absent(), Port::Absent(), Port::Absent()});
  Korvel_Abort();
  // The search does not clear the abort, so the second round ends like the first.
  for (int round = 0; round < 2; ++round) {
    int32_t port = 1, baud = 2400;
    EXPECT_EQ(Korvel_FindModem(&port, &baud, 0), 0);
    EXPECT_EQ(port, 0);
  }
  EXPECT_EQ(ProbedSpeeds(1), (std::vector<uint32_t>{2400, 2400})) << "one probe command per search";
  EXPECT_FALSE(sim::Line(1).IsOpen());
}

}   // namespace
