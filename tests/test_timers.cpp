// Timer slots and the message-pumping pauses, on the virtual clock, and
// what the waits ask the clock to sleep for.
#include <gtest/gtest.h>

#include <vector>

#include "modem/comm.h"
#include "modem/timers.h"
#include "platform/clock.h"
#include "sim/serial_line.h"
#include "sim/virtual_clock.h"
#include "tests/world.h"

namespace {

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::InstallVirtualClock(1000);
    TimerResetAll();
  }
  void TearDown() override {
    TimerResetAll();
    sim::RemoveVirtualClock();
  }
  // Polls slot until it expires; answers the virtual milliseconds it took.
  static uint64_t RunOut(int slot) {
    uint64_t start = sim::Elapsed();
    while (TimerExpired(slot) != TimerState::kExpired) IdleBriefly();
    return sim::Elapsed() - start;
  }
};

TEST_F(TimersTest, TheEleventhSlotIsRefused) {
  for (int i = 0; i < 10; ++i) EXPECT_EQ(TimerStart(100), i);
  EXPECT_EQ(TimerStart(100), -1);
  TimerStop(4);
  EXPECT_EQ(TimerStart(100), 4);   // the lowest free slot
}

TEST_F(TimersTest, ASlotExpiresOnceAndIsFreeAfterwards) {
  int slot = TimerStart(100);
  sim::Advance(999);
  EXPECT_EQ(TimerExpired(slot), TimerState::kRunning);
  sim::Advance(1);
  EXPECT_EQ(TimerExpired(slot), TimerState::kExpired);
  EXPECT_EQ(TimerExpired(slot), TimerState::kRunning);   // free now, and stays so
  EXPECT_EQ(TimerStart(50), slot);
}

TEST_F(TimersTest, ASlotStartedLateIsChargedTheTimeSinceTheLastUpdate) {
  int first = TimerStart(10);
  EXPECT_EQ(RunOut(first), 100u);
  sim::Advance(2000);   // e.g. two one-second pauses
  int slot = TimerStart(300);
  EXPECT_EQ(RunOut(slot), 1000u);
}

TEST_F(TimersTest, EveryTestChargesEverySlot) {
  int a = TimerStart(100), b = TimerStart(200);
  sim::Advance(1500);
  EXPECT_EQ(TimerExpired(b), TimerState::kRunning);   // charges a too
  EXPECT_EQ(TimerExpired(a), TimerState::kExpired);
  EXPECT_EQ(RunOut(b), 500u);
}

TEST_F(TimersTest, TheTickCountsWrapDoesNoHarm) {
  sim::InstallVirtualClock(0xFFFFFF00u);
  TimerResetAll();
  int slot = TimerStart(100);
  EXPECT_EQ(RunOut(slot), 1000u);
}

TEST_F(TimersTest, StopAndExpiredIgnoreSlotsOutOfRange) {
  for (int bad : {-1, 10}) {
    EXPECT_EQ(TimerStop(bad), bad);
    EXPECT_EQ(TimerExpired(bad), TimerState::kRunning);
  }
}

TEST_F(TimersTest, ResetFreesEverySlotAndReadsTheClockAfresh) {
  for (int i = 0; i < 10; ++i) TimerStart(100);
  TimerResetAll();
  sim::Advance(5000);
  int slot = TimerStart(100);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(RunOut(slot), 1000u);
}

TEST_F(TimersTest, WaitSecondsDispatchesEveryMessagePostedMeanwhile) {
  std::vector<uint32_t> handled;
  for (uint32_t at : {0u, 1u, 500u, 999u}) sim::PostMessage(sim::Now() + at, [&] { handled.push_back(sim::Now()); });
  uint32_t start = sim::Now();
  WaitSeconds(1);
  EXPECT_GE(sim::Now() - start, 1000u);
  EXPECT_LE(sim::Now() - start, 1001u);
  EXPECT_EQ(handled.size(), 4u);
  EXPECT_EQ(sim::MessagesWaiting(), 0u);
}

TEST_F(TimersTest, WaitTicksOfZeroReturnsAtOnce) {
  uint32_t start = sim::Now();
  WaitTicks(0);
  EXPECT_EQ(sim::Now(), start);
}

// A clock that records what each wait asks to sleep for, passing a
// millisecond of virtual time a call as the virtual clock's idling does.
struct Asked {
  uint32_t most;
  bool onLine;
  uint32_t step;
};
std::vector<Asked> asked;
ClockSeam recording;

void RecordIdleFor(uint32_t most, int (*line)(uint32_t), uint32_t step) {
  asked.push_back({most, line != nullptr, step});
  sim::Advance(1);
}

class SleepsTest : public TimersTest {
 protected:
  void SetUp() override {
    TimersTest::SetUp();
    recording = Clock();
    recording.IdleFor = RecordIdleFor;
    UseClock(&recording);
    asked.clear();
  }
};

TEST_F(SleepsTest, AReadingWaitSleepsOnTheLineUntilTheNearestSlotRunsOut) {
  IdleBriefly();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].most, 0xFFFFFFFFu);   // no slot runs: only the line or a message ends it
  EXPECT_TRUE(asked[0].onLine);

  int far = TimerStart(100), near = TimerStart(30);
  TimerExpired(far);
  sim::Advance(100);
  IdleBriefly();
  EXPECT_EQ(asked[1].most, 200u);   // what near has left, as its next test charges it

  TimerStop(near);
  TimerStart(1);
  sim::Advance(20);
  TimerExpired(far);   // runs the new slot out, which nobody asks after: no deadline
  IdleBriefly();
  EXPECT_EQ(asked[2].most, 1000u - 121u);

  sim::Advance(5000);   // far is due but has not been tested yet
  IdleBriefly();
  EXPECT_EQ(asked[3].most, 1u);   // a short sleep, never a spin
}

TEST_F(SleepsTest, APauseSleepsToItsEndAndNotOnTheLine) {
  WaitTicks(250);
  ASSERT_EQ(asked.size(), 250u);
  EXPECT_EQ(asked[0].most, 250u);
  EXPECT_FALSE(asked[0].onLine);
  EXPECT_EQ(asked.back().most, 1u);
}

TEST_F(SleepsTest, TheStepGrowsWithTheLinesSilenceWithinItsBounds) {
  struct {
    uint32_t silence, step;
  } cases[] = {{0, 5}, {4, 5}, {5, 5}, {20, 20}, {40, 40}, {99, 99}, {100, 100}, {1000, 100}, {0xFFFFFFFFu, 100}};
  for (const auto &c : cases) EXPECT_EQ(IdleStep(c.silence), c.step) << c.silence;
}

TEST_F(SleepsTest, TheStepIsShortAgainOnceAByteGoesEitherWay) {
  ScriptDevice device;
  sim::InstallLine({sim::Port::With(device), sim::Port::Absent(), sim::Port::Absent(), sim::Port::Absent()});
  ASSERT_EQ(CommOpen("1", 9600, 'N', 8, 1), 0);
  sim::Advance(40);
  IdleBriefly();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].step, 40u);   // silent since the open

  device.SendAt(sim::Elapsed(), "A");
  sim::Advance(5);   // its wire time
  ASSERT_EQ(CommInQueue(), 1);
  CommReadChar();
  IdleBriefly();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].step, 5u);

  sim::Advance(200);
  CommWriteText("AT\r");
  IdleBriefly();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].step, 5u);
  CommClose();
  sim::RemoveLine();
}

TEST_F(TimersTest, TimerExpiredDispatchesMessages) {
  bool handled = false;
  sim::PostMessage(sim::Now(), [&] { handled = true; });
  TimerExpired(0);
  EXPECT_TRUE(handled);
}

}   // namespace
