// Times for the tools' logs: the wall clock as UTC text to the
// millisecond, "2026-12-26T05:01:02.345Z", which sorts as it reads and
// needs no time zone to compare between machines.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

// ms since 1970-01-01 UTC as that text.
std::string UtcTimeText(int64_t ms);
// The wall clock now as that text, with a blank after it: a log line's start.
std::string LogTime();

}  // namespace sim
