// UTC text of the wall clock, from the standard library's civil calendar:
// no time zone or C library state is read, so the text is the same on
// every platform.
#include "service/wall_clock.h"

#include <chrono>
#include <cstdio>

namespace service {

std::string UtcTimeText(int64_t ms) {
  using namespace std::chrono;
  sys_time<milliseconds> at{milliseconds{ms}};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<milliseconds> time{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string LogTime() { return UtcTimeText(WallClockMs()) + " "; }

}   // namespace service
