// The clock seam's backend: the system's unless another was put in its place.
#include "platform/clock.h"
#include "platform/seam.h"

KORVEL_SEAM(ClockSeam, Clock, UseClock, SystemClock)
