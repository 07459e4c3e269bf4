// The response matcher: waits for one of a few known answers on the line,
// reads the rest of a line, and sends a command until its answer comes. The
// waits end at once on an abort, except within a hang-up, and keep the
// host's messages flowing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

// What a wait heard: the 0-based index of the pattern that arrived (see
// Pattern), or how the wait ended without one. A type of its own, so that
// 124 and 126 are never taken for the ResultCodes of the same numbers.
enum class Heard : int32_t { kError = -1, kAborted = 124, kTimedOut = 126 };

// The answer of a wait that heard pattern `index` of its list.
constexpr Heard Pattern(int index) { return static_cast<Heard>(index); }

// What SendExpect and the probe of one port answer.
enum class Answered : int32_t { kNo = 0, kYes = 1, kAborted = 124 };

// Waits up to timeout hundredths of a second (0: no limit) for one of the
// patterns, 1 to 14 characters each; those after the tenth are not looked
// at. Answers the pattern that arrived, kAborted, kTimedOut, or kError.
Heard ttrap(int32_t timeout, std::span<const char *const> patterns);
inline Heard ttrap(int32_t timeout, std::initializer_list<const char *> patterns) {
  return ttrap(timeout, std::span<const char *const>(patterns.begin(), patterns.size()));
}

// Reads into buffer until terminator; *length holds the buffer's size on
// entry and the characters on return. Answers Pattern(0) when the
// terminator came, kAborted or kTimedOut.
Heard ReadUntil(char *buffer, int32_t *length, int terminator, int32_t timeout, int echo);

// Writes command and waits for expect, at most tries times.
Answered SendExpect(const char *command, const char *expect, int32_t timeout, int tries);

void MatcherBuffersAlloc();
void MatcherBuffersFree();
