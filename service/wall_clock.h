// Times for the tools' logs: the wall clock as UTC text to the
// millisecond, "2026-12-26T05:01:02.345Z", which sorts as it reads and
// needs no time zone to compare between machines.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace service {

// The wall clock in ms since 1970-01-01 UTC, as calls are timed
// (CallRecord::startedAt).
inline int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ms since 1970-01-01 UTC as that text.
std::string UtcTimeText(int64_t ms);
// The wall clock now as that text, with a blank after it: a log line's start.
std::string LogTime();

}   // namespace service
