// The clock on Linux: the monotonic clock in milliseconds. There is no
// thread message queue; the host may register a pump of its own, which every
// wait then calls on each pass.
#include <poll.h>

#include "korvel.h"
#include "platform/clock.h"
#include "platform/posix/monotonic.h"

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

const ClockSeam &SystemClock() {
  static const ClockSeam seam = {PosixTickCount, PosixDispatchMessages, PosixIdle};
  return seam;
}
