// Ten countdown slots in milliseconds, charged on every test with the whole
// time since the previous update of any slot. A slot started some time after
// that update is charged the earlier time too at its first test, so a pause
// between two waits shortens the next wait's time-out by its own length.
//
// The pauses dispatch messages on every pass as the waits do, but idle the
// processor between passes instead of spinning on the clock.
#include "modem/timers.h"

#include "platform/clock.h"

static const int kSlots = 10;
static const int32_t kFree = -1;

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

void WaitTicks(uint32_t ms) {
  uint32_t start = Clock().TickCount();
  while (Clock().TickCount() - start < ms) {
    PumpPending();
    if (Clock().TickCount() - start >= ms) break;
    IdleBriefly();
  }
}

void WaitSeconds(uint32_t seconds) { WaitTicks(seconds * 1000); }

void PumpPending() { Clock().DispatchMessages(); }

void IdleBriefly() { Clock().Idle(); }
