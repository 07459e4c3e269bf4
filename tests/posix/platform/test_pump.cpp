// The native build's message pump: a host without a thread message queue
// registers its own, and every wait calls it, at least every 40 ms while it
// sleeps.
#include <gtest/gtest.h>

#include "korvel.h"
#include "modem/timers.h"

namespace {

int pumped = 0;
void CountPump() { ++pumped; }

TEST(PumpTest, WaitsCallTheHostsPumpOnEveryPass) {
  Korvel_SetMessagePump(CountPump);
  pumped = 0;
  WaitTicks(200);
  EXPECT_GT(pumped, 1);
  EXPECT_LE(pumped, 7);   // a turn every 40 ms while the wait sleeps, not a pass every 2 ms
  int slot = TimerStart(1);
  int before = pumped;
  TimerExpired(slot);
  EXPECT_EQ(pumped, before + 1);
  TimerStop(slot);

  Korvel_SetMessagePump(nullptr);
  pumped = 0;
  WaitTicks(5);
  EXPECT_EQ(pumped, 0);
  TimerResetAll();
}

}   // namespace
