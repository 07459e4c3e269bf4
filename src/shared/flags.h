// The state of the one transmission: the busy flag and the two abort flags.
// Korvel_Abort may come from another thread of the host, so each flag is an
// atomic 32-bit value, read and written whole.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> BusyFlag;        // a transmission runs
extern std::atomic<int32_t> AbortRequested;  // the host asked for an abort
extern std::atomic<int32_t> AbortInEffect;   // every wait ends at once with 124

// The client code that starts every customer code and login line.
inline constexpr char kClientCode[] = "081";
