// The clock on Linux: the monotonic clock in milliseconds. There is no
// thread message queue; the host may register a pump of its own, which every
// wait then calls on each pass.
#include <poll.h>
#include <time.h>

#include "korvel.h"
#include "platform/clock.h"

static KorvelMessagePump hostPump = nullptr;

void Korvel_SetMessagePump(KorvelMessagePump pump) { hostPump = pump; }

static uint32_t PosixTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + now.tv_nsec / 1000000);
}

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
