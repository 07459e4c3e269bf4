// The login exchange with the registration service.
#pragma once
#include <cstdint>

// Sends line with its CRC text until the service answers; the CRC text goes
// into key, the masking key of every block. Answers 1 when the service
// verified the login, 0 otherwise.
int LoginExchange(const char *line, char *key, int32_t attempts, int32_t speed, int32_t configured);
