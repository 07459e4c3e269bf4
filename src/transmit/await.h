// The wait for the service's answer to a login text or a block, as the
// login and the block sender both make it.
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
