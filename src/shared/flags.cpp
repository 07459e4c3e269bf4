// The transmission flags, Korvel_Abort and the client code.
//
// An abort is split in two: the abort-in-effect flag cuts short the wait in
// progress; the abort-requested flag tells the driver at its next check. The
// driver then clears only the first, so the hang-up that follows runs its
// waits in full, and a second Korvel_Abort changes nothing. An abort that
// comes during a hang-up does not cut its waits short either.
#include "shared/flags.h"

#include <cstring>

#include "korvel.h"
#include "wire/protocol.h"

std::atomic<int32_t> BusyFlag{0};
std::atomic<int32_t> AbortRequested{0};
std::atomic<int32_t> AbortInEffect{0};
int32_t HangUpRunning = 0;

void Korvel_Abort(void) {
  // Two racing calls at most set the same flags twice.
  if (AbortRequested.load() == 0) {
    AbortRequested.store(1);
    AbortInEffect.store(1);
  }
}

char *Korvel_TamisClientCode(char *out) {
  std::memcpy(out, kClientCode, sizeof kClientCode);
  return out;
}
