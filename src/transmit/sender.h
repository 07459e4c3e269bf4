// The block sender: the card file, block by block, each acknowledged by the
// service with ACK or NAK.
#pragma once
#include <cstdint>

// Answers a ResultCode: 0 when every block (the end block included) was
// acknowledged, 101, 105, 108 or 110. speed: the line's, in bit/s, for how
// long a block is on its way (0: not known).
int SendRegistrationFile(const char *file, char *key, int32_t tries, int32_t packing, int32_t blocksize,
                         int32_t timeout, int32_t speed);

// Seconds to wait for a block's answer at speed bit/s; 0 for no limit.
int32_t AckTimeout(int32_t speed, int32_t blocksize);
