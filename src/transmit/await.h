// The waits for the service's answer to a login text or a block, as the
// login and the block sender both make them, and the settling of the line
// before a block goes again.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "modem/matcher.h"

inline constexpr char kAck[] = "\x06";
inline constexpr char kNak[] = "\x15";

// Waits up to timeout hundredths of a second for one of the service's
// answers. A time-out and an error of the matcher are reported here, at
// level 4; the caller decides what they mean.
Heard AwaitService(int32_t timeout, std::initializer_list<const char *> answers);

// After a NAK the service sends nothing until the next copy reaches it, so
// what arrives before the line falls quiet answers a broken copy (a block
// that noise split in two is NAKed twice). Reads it and throws it away, so
// that it is not taken for the answer to the copy about to go. onItsWay:
// hundredths of a second that the NAKed copy may still be crossing the line.
// Answers false when an abort ended the wait.
bool LetTheLineSettle(int32_t onItsWay);
