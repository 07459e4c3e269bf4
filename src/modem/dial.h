// Dialing, the modem's speaker and hanging up.
#pragma once
#include <cstdint>

// What the dialing and the hang-up answer: the number of the attempt that
// did it, from 1 (see AttemptNumber), or kNone; the dialing answers kAborted
// when an abort ended a wait. A type of its own, so that an attempt number
// is never taken for a ResultCode.
enum class Attempt : int32_t { kNone = 0, kAborted = 124 };

constexpr Attempt AttemptNumber(int32_t number) { return static_cast<Attempt>(number); }

// The port stays open on every way out. options holds the KORVEL_ dialing
// bits of korvel.h.
Attempt ModemDial(const char *phone, const char *porttext, int32_t *speed, int32_t attempts, int32_t timeout,
                  uint32_t options);
// Answers kNone when the phone is not hung up; attempt 1 when there was no
// call. No abort cuts its waits short.
Attempt ModemHangUp(const char *escape);

extern int32_t ConnectedFlag;
