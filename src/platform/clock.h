// The clock-and-messages seam: the millisecond tick count and the thread's
// window messages. Every wait of the library reads the clock and pumps
// messages through here, so a test can run it on a virtual clock.
#pragma once
#include <cstdint>

struct ClockSeam {
  uint32_t (*TickCount)();      // milliseconds since system start, wrapping
  void (*DispatchMessages)();   // take and dispatch every waiting message
  void (*Idle)();               // sleep until a message comes, a few ms at most
  // Sleeps until a message comes or most ms pass. A wait for the line gives
  // line, which sleeps until a byte comes or its ms pass and answers 0 when
  // the line cannot be waited on; the clock then looks again after step ms.
  // Null in a clock of a test's own: Idle stands in for it.
  void (*IdleFor)(uint32_t most, int (*line)(uint32_t ms), uint32_t step);
};

const ClockSeam &Clock();
void UseClock(const ClockSeam *seam);   // null returns to the system's clock
const ClockSeam &SystemClock();         // the backend of this build
