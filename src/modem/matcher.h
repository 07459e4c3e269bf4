// The response matcher: waits for one of a few known answers on the line,
// reads the rest of a line, and sends a command until its answer comes. The
// waits end at once on an abort, except within a hang-up, and keep the
// host's messages flowing.
#pragma once
#include <cstdint>

inline constexpr int kWaitAborted = 124;
inline constexpr int kWaitTimedOut = 126;

// Waits up to timeout hundredths of a second (0: no limit) for one of up to
// ten patterns of 1 to 14 characters, the list closed by a null pointer.
// Answers the index of the pattern that arrived, 124, 126, or -1.
int ttrap(int32_t timeout, ...);

// Reads into buffer until terminator; *length holds the buffer's size on
// entry and the characters on return. Answers 0, 124 or 126.
int ReadUntil(char *buffer, int32_t *length, int terminator, int32_t timeout, int echo);

// Writes command and waits for expect, at most tries times: 1, 124 or 0.
int SendExpect(const char *command, const char *expect, int32_t timeout, int tries);

void MatcherBuffersAlloc();
void MatcherBuffersFree();
