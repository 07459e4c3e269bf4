// Ten countdown slots in milliseconds, charged on every test with the whole
// time since the previous update of any slot. A slot started some time after
// that update is charged the earlier time too at its first test, so a pause
// between two waits shortens the next wait's time-out by its own length.
//
// The pauses dispatch messages on every pass as the waits do, but sleep
// between passes instead of spinning on the clock: a reading wait until a
// byte comes, a message does or its nearest slot runs out, a pause until its
// end or a message.
#include "modem/timers.h"

#include "modem/comm.h"
#include "platform/clock.h"

static const int kSlots = 10;
static const int32_t kFree = -1;
static const uint32_t kNoSlot = 0xFFFFFFFFu;

// Where the line cannot be waited on (the Windows port is not overlapped),
// it is looked at in steps: a short one while bytes go to and fro, then one
// as long as the line has been silent, so that the step doubles at every
// look, up to a bound. A byte that comes during a step waits in the port's
// receive queue (at 38,400 bit/s the longest step fills 384 bytes, well
// within the 1,024 the library gives the queue): nothing is lost, and the
// answer is read late by a step at most, which time-outs of a second and
// more absorb. A message ends a step at once, and no step outlasts the
// wait's time-out.
static const uint32_t kShortestStep = 5;
static const uint32_t kLongestStep = 100;

static int32_t slots[kSlots] = {kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree, kFree};
static uint32_t referenceTick = 0;
static int32_t timersReady = 0;

int TimerStart(int32_t hundredths) {
  if (!timersReady) {
    for (int32_t &slot : slots) slot = kFree;
    referenceTick = Clock().TickCount();
    if (referenceTick == 0xFFFFFFFFu) referenceTick = Clock().TickCount();
    timersReady = 1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i] == kFree) {
      slots[i] = hundredths * 10;
      return i;
    }
  }
  return -1;
}

TimerState TimerExpired(int slot) {
  PumpPending();
  uint32_t now = Clock().TickCount();
  uint32_t elapsed = now - referenceTick;   // unsigned: the tick count's wrap does no harm
  referenceTick = now;
  for (int32_t &s : slots) {
    if (s == kFree) continue;
    if (s <= static_cast<int32_t>(elapsed)) {
      s = 0;
    } else {
      s -= static_cast<int32_t>(elapsed);
    }
  }
  if (slot >= 0 && slot < kSlots && slots[slot] == 0) {
    slots[slot] = kFree;
    return TimerState::kExpired;
  }
  return TimerState::kRunning;
}

int TimerStop(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot] = kFree;
  return slot;
}

void TimerResetAll() {
  for (int32_t &slot : slots) slot = kFree;
  timersReady = 0;
}

// Milliseconds until the nearest running slot runs out, as its next test
// will charge it; at least 1, so that a slot nobody tests cannot make a wait
// spin. kNoSlot while none runs.
static uint32_t UntilNearestSlot() {
  uint32_t elapsed = Clock().TickCount() - referenceTick;
  uint32_t nearest = kNoSlot;
  for (int32_t s : slots) {
    if (s <= 0) continue;   // free, or run out already
    uint32_t left = static_cast<uint32_t>(s) > elapsed ? static_cast<uint32_t>(s) - elapsed : 1;
    if (left < nearest) nearest = left;
  }
  return nearest;
}

// A pause sleeps for its time, not on the line: a byte that comes meanwhile
// waits for the reading after the pause.
static void Pause(uint32_t most) {
  const ClockSeam &clock = Clock();
  if (!clock.IdleFor) return clock.Idle();
  clock.IdleFor(most, nullptr, 0);
}

void WaitTicks(uint32_t ms) {
  uint32_t start = Clock().TickCount();
  while (Clock().TickCount() - start < ms) {
    PumpPending();
    uint32_t waited = Clock().TickCount() - start;
    if (waited >= ms) break;
    Pause(ms - waited);
  }
}

void WaitSeconds(uint32_t seconds) { WaitTicks(seconds * 1000); }

void PumpPending() { Clock().DispatchMessages(); }

void IdleBriefly() {
  const ClockSeam &clock = Clock();
  if (!clock.IdleFor) return clock.Idle();
  clock.IdleFor(UntilNearestSlot(), CommAwaitByte, IdleStep(CommSilence()));
}

uint32_t IdleStep(uint32_t silence) {
  if (silence < kShortestStep) return kShortestStep;
  return silence < kLongestStep ? silence : kLongestStep;
}
