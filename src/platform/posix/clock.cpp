// The clock on Linux: the monotonic clock in milliseconds. There is no
// thread message queue; the host may register a pump of its own, which every
// wait then calls on each pass. A wait sleeps on the serial line itself
// (poll on its descriptor) until a byte comes, its time is up or the pump's
// turn has come.
#include "platform/clock.h"

#include <poll.h>

#include "korvel.h"
#include "platform/posix/monotonic.h"

// A registered pump has its turn at least this often: 25 times a second
// keeps the host's windows alive and answering within the tenth of a second
// below which a delay goes unnoticed. Each sleep costs a wake-up (some
// 70 us on a virtual machine): 25 a second stay within 0.3% of a core, where
// a turn every 20 ms alone would cost more.
static const uint32_t kPumpTurn = 40;
// Without a pump nothing but the line and the time can end a wait; this
// bounds a sleep all the same, so that a flag set by a signal caught on
// another thread is seen soon enough.
static const uint32_t kLongestSleep = 250;

static KorvelMessagePump hostPump = nullptr;

void Korvel_SetMessagePump(KorvelMessagePump pump) { hostPump = pump; }

// The tick count wraps as Windows' does, after 49.7 days.
static uint32_t PosixTickCount() { return static_cast<uint32_t>(NowMs()); }

static void PosixDispatchMessages() {
  if (hostPump) hostPump();
}

// Two milliseconds: a message waits no longer than that, and an idle wait
// costs the processor next to nothing.
static void PosixIdle() { poll(nullptr, 0, 2); }

static void PosixIdleFor(uint32_t most, int (*line)(uint32_t ms), uint32_t step) {
  uint32_t bound = hostPump ? kPumpTurn : kLongestSleep;
  uint32_t ms = most < bound ? most : bound;
  if (line && line(ms)) return;
  if (line && step < ms) ms = step;   // a line not to be waited on is looked at in steps
  poll(nullptr, 0, static_cast<int>(ms));
}

const ClockSeam &SystemClock() {
  static const ClockSeam seam = {PosixTickCount, PosixDispatchMessages, PosixIdle, PosixIdleFor};
  return seam;
}
