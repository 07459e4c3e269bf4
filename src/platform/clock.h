// The clock-and-messages seam: the millisecond tick count and the thread's
// window messages. Every wait of the library reads the clock and pumps
// messages through here, so a test can run it on a virtual clock.
#pragma once
#include <cstdint>

struct ClockSeam {
  uint32_t (*TickCount)();      // milliseconds since system start, wrapping
  void (*DispatchMessages)();   // take and dispatch every waiting message
  void (*Idle)();               // sleep until a message comes, a few ms at most
};

const ClockSeam &Clock();
void UseClock(const ClockSeam *seam);   // null returns to the system's clock
const ClockSeam &SystemClock();         // the backend of this build
