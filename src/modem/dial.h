// Dialing, the modem's speaker and hanging up.
#pragma once
#include <cstdint>

// Answers the attempt that connected, 0 when none did, 124 on an abort. The
// port stays open on every way out.
int ModemDial(const char *phone, const char *porttext, int32_t *speed, int32_t attempts,
              int32_t timeout, uint32_t options);
// Answers non-zero when the phone is hung up (or there was no call), 0 when
// not. No abort cuts its waits short.
int ModemHangUp(const char *escape);

extern int32_t ConnectedFlag;
