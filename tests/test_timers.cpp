// Timer slots and the message-pumping pauses, on the virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "modem/timers.h"
#include "virtual_clock.h"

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

TEST_F(TimersTest, TimerExpiredDispatchesMessages) {
  bool handled = false;
  sim::PostMessage(sim::Now(), [&] { handled = true; });
  TimerExpired(0);
  EXPECT_TRUE(handled);
}

}  // namespace
