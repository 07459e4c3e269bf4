// The monotonic clock in milliseconds (and microseconds, for what costs
// less than one), for the POSIX backends and for the simulation's and the
// tools' loops that run in real time: CLOCK_MONOTONIC, which no change of
// the wall clock moves.
#pragma once
#include <stdint.h>
#include <time.h>

inline uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

inline uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}
