// The waits for the service's answer, shared by the login and the block
// sender, with the debugging texts of a wait that heard no answer; and the
// settling of the line after a NAK.
#include "transmit/await.h"

#include "modem/comm.h"
#include "modem/timers.h"
#include "shared/flags.h"
#include "status/status.h"

// The line has settled once the copy that was NAKed can have crossed the
// line whole (a NAK that noise drew from its first half comes while the
// rest is still on its way, and the rest's own NAK after it) and then
// nothing came for three character times at 300 bit/s, the slowest speed a
// modem connects at; at faster speeds the same gap also covers the modems'
// own turnaround. The settling as a whole is bounded, so that a line that
// never falls quiet (noise) cannot hold the sender: it then goes on as it
// would have without settling.
static const int32_t kQuietGap = 10;       // hundredths
static const int32_t kMostSettling = 50;   // hundredths

Heard AwaitService(int32_t timeout, std::initializer_list<const char *> answers) {
  Heard heard = ttrap(timeout, answers);
  if (heard == Heard::kTimedOut) StatusReport(4, 0, "we timed out!");
  if (heard == Heard::kError) StatusReport(4, 0, "a ttrap error occurred!");
  return heard;
}

bool LetTheLineSettle(int32_t onItsWay) {
  // A test of the slots brings their reference up to now: a slot is charged
  // at its first test with the time since the last, and the wait that heard
  // the NAK may have slept through most of the block.
  TimerExpired(-1);
  // Without free timer slots there is nothing to time the settling with: the
  // block goes at once, unsettled.
  int most = TimerStart(kMostSettling + onItsWay);
  if (most < 0) return true;
  int quiet = TimerStart(kQuietGap);
  int sent = TimerStart(onItsWay);
  if (quiet < 0 || sent < 0) {
    TimerStop(most);
    TimerStop(quiet);
    return true;
  }
  int dropped = 0;
  bool aborted = false;
  for (;;) {
    if (WaitCutShort()) {
      aborted = true;
      break;
    }
    // Tested first, so that a byte restarts the quiet gap from now.
    if (TimerExpired(most) == TimerState::kExpired) {
      most = -1;
      break;
    }
    if (CommInQueue() >= 1) {
      CommReadChar();
      ++dropped;
      TimerStop(quiet);
      quiet = TimerStart(kQuietGap);   // the slot just freed
      continue;
    }
    if (sent >= 0 && TimerExpired(sent) == TimerState::kExpired) sent = -1;
    // Quiet only counts once the broken copy can have reached the service.
    if (sent < 0 && TimerExpired(quiet) == TimerState::kExpired) {
      quiet = -1;
      break;
    }
    IdleBriefly();
  }
  TimerStop(sent);
  TimerStop(quiet);
  TimerStop(most);
  if (dropped) StatusReport(4, 0, "threw away %d bytes after the NAK", dropped);
  return !aborted;
}
