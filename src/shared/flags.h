// The state of the one transmission, which every layer shares: the busy
// flag, the two abort flags and whether a hang-up runs. Korvel_Abort may come
// from another thread of the host, so each of its flags is an atomic 32-bit
// value, read and written whole.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> BusyFlag;         // a transmission runs
extern std::atomic<int32_t> AbortRequested;   // the host asked for an abort
extern std::atomic<int32_t> AbortInEffect;    // every wait ends at once with 124

// Set while a hang-up runs, on the transmission's own thread: an abort never
// stops a hang-up, since a phone left off the hook is the one fault a modem
// program must not make.
extern int32_t HangUpRunning;

// Whether the wait in progress ends at once with 124.
inline bool WaitCutShort() { return AbortInEffect.load() != 0 && !HangUpRunning; }
