// The waits of the library. Each pass of a wait looks at the abort flag,
// takes at most what the port has queued and tests its timer slots, whose
// tests dispatch the host's messages; when a pass finds nothing to read it
// idles briefly instead of spinning.
//
// ttrap matches at the end of what it received: a pattern is found the
// moment its last character arrives. Only bytes that end some pattern (the
// last-character set) lead to a comparison, and the 128-byte receive window
// slides by copying at most 15 characters.
#include "modem/matcher.h"

#include <cstring>

#include "modem/comm.h"
#include "modem/timers.h"
#include "shared/flags.h"
#include "shared/memalloc.h"
#include "status/status.h"

static const int kPatterns = 10;
static const int kPatternRoom = 15;   // 14 characters and the NUL
static const int kWindowSize = 128;
static const int kKeep = 15;

static char *patternBuffers[kPatterns];
static int32_t patternLengths[kPatterns];
static char lastCharacters[kPatterns];
static char lastCharacterSet[kPatterns + 1];
static int32_t buffersReady = 0;

void MatcherBuffersAlloc() {
  if (buffersReady) return;
  for (char *&buffer : patternBuffers) buffer = static_cast<char *>(MemAlloc(kPatternRoom));
  buffersReady = 1;
}

void MatcherBuffersFree() {
  if (!buffersReady) return;
  for (char *&buffer : patternBuffers) {
    MemFree(buffer);
    buffer = nullptr;
  }
  buffersReady = 0;
}

static bool PatternBuffersHeld() {
  for (char *buffer : patternBuffers)
    if (!buffer) return false;
  return true;
}

static void Heartbeat() { StatusReport(1, 0); }

// What one wait holds: its receive window, if it has one, and its timer
// slots, all given back on every way out.
struct WaitHold {
  char *window = nullptr;
  int main = -1, heartbeat = -1;
  WaitHold() = default;
  WaitHold(const WaitHold &) = delete;
  WaitHold &operator=(const WaitHold &) = delete;
  ~WaitHold() {
    TimerStop(main);
    TimerStop(heartbeat);
    MemFree(window);
  }
  // Tests the main slot; once it has run out the timer has freed it.
  bool TimedOut() {
    if (main < 0 || TimerExpired(main) != TimerState::kExpired) return false;
    main = -1;
    return true;
  }
  // Sends the heartbeat again when its second is up.
  void Beat() {
    if (heartbeat >= 0 && TimerExpired(heartbeat) == TimerState::kExpired) {
      Heartbeat();
      heartbeat = TimerStart(100);
    }
  }
  // A wait that holds no slot still keeps the host's messages flowing, so an
  // abort can end it.
  void PumpIfIdle() {
    if (main < 0 && heartbeat < 0) PumpPending();
  }
};

// Fills the pattern table from the list, at most ten. Answers how many it
// took, or -1 for a pattern too long, reported at level 4.
static int LoadPatterns(std::span<const char *const> patterns) {
  lastCharacterSet[0] = '\0';
  for (int i = 0; i < kPatterns; ++i) {
    patternLengths[i] = 0;
    patternBuffers[i][0] = '\0';
    lastCharacters[i] = '\0';
  }
  int count = 0;
  for (const char *pattern : patterns) {
    if (count == kPatterns) break;
    int32_t length = static_cast<int32_t>(std::strlen(pattern));
    if (length > kPatternRoom - 1) {
      StatusReport(4, 0, "Error - attempt to copy %d bytes into %d bytes of space.", length, kPatternRoom);
      StatusReport(4, 0, "        the string was >%s<", pattern);
      StatusReport(4, 0, "internal ttrap() error!");
      return -1;
    }
    std::memcpy(patternBuffers[count], pattern, length + 1);
    patternLengths[count] = length;
    char last = length ? pattern[length - 1] : '\0';
    lastCharacters[count] = last;
    if (last && !std::strchr(lastCharacterSet, last)) {
      size_t n = std::strlen(lastCharacterSet);
      lastCharacterSet[n] = last;
      lastCharacterSet[n + 1] = '\0';
    }
    ++count;
  }
  return count;
}

// The receive window of one ttrap: the next character goes to `write`, the
// characters worth keeping begin at `keep`.
struct Window {
  char *text;
  int write = 0, keep = 0;
};

// Takes one received byte into the window. Answers the index of the first of
// the count patterns that it completes, or -1 after sliding the window.
static int Receive(Window &w, char c, int count) {
  w.text[w.write++] = c;
  w.text[w.write] = '\0';
  if (c && std::strchr(lastCharacterSet, c)) {
    for (int i = 0; i < count; ++i) {
      if (lastCharacters[i] != c || patternLengths[i] > w.write) continue;
      w.keep = w.write - patternLengths[i];
      if (std::strcmp(w.text + w.keep, patternBuffers[i]) == 0) return i;
    }
  }
  if (w.write <= kWindowSize - kKeep) {
    if (w.write > kKeep) w.keep = w.write - kKeep;
  } else {
    int from = w.keep > w.write - kKeep ? w.keep : w.write - kKeep;
    std::memmove(w.text, w.text + from, w.write - from);
    w.write -= from;
    w.text[w.write] = '\0';
    w.keep = 0;
  }
  return -1;
}

Heard ttrap(int32_t timeout, std::span<const char *const> patterns) {
  WaitHold hold;
  if (!(hold.window = static_cast<char *>(MemAlloc(kWindowSize)))) return Heard::kError;
  MatcherBuffersAlloc();
  if (!PatternBuffersHeld()) return Heard::kError;
  int count = LoadPatterns(patterns);
  if (count <= 0) return Heard::kError;

  if (timeout != 0 && (hold.main = TimerStart(timeout)) < 0) return Heard::kTimedOut;
  if (MessageCodeFlag) {
    Heartbeat();
    if ((hold.heartbeat = TimerStart(100)) < 0) return Heard::kTimedOut;
  }

  Window w = {hold.window};
  w.text[0] = '\0';
  for (;;) {
    if (WaitCutShort()) return Heard::kAborted;
    bool received = CommInQueue() >= 1;
    if (received) {
      int matched = Receive(w, static_cast<char>(CommReadChar()), count);
      if (matched >= 0) return Pattern(matched);
    }
    if (hold.TimedOut()) return Heard::kTimedOut;
    if (MessageCodeFlag) hold.Beat();
    hold.PumpIfIdle();
    if (!received) IdleBriefly();
  }
}

Heard ReadUntil(char *buffer, int32_t *length, int terminator, int32_t timeout, int echo) {
  if (*length <= 0) return Heard::kTimedOut;
  WaitHold hold;
  if (timeout != 0 && (hold.main = TimerStart(timeout)) < 0) return Heard::kTimedOut;
  if ((hold.heartbeat = TimerStart(100)) < 0) return Heard::kTimedOut;

  const int32_t last = *length - 1;
  int32_t write = 0;
  uint32_t read = 0;
  // A time-out leaves what was read, terminated.
  auto timedOut = [&] {
    buffer[write] = '\0';
    *length = write;
    return Heard::kTimedOut;
  };
  for (;;) {
    if (WaitCutShort()) return Heard::kAborted;
    if (hold.TimedOut()) return timedOut();
    while (CommInQueue() >= 1) {
      int c = CommReadChar();
      buffer[write] = static_cast<char>(c);
      if (echo) CommWriteChar(c);
      if (c == (terminator & 0xFF)) {
        buffer[write] = '\0';
        *length = write + 1;
        return Pattern(0);
      }
      if (write == last) {
        std::memmove(buffer, buffer + 1, last);   // the oldest character is lost
      } else {
        ++write;
      }
      // A line that never ends or never falls quiet must not outlast the
      // time-out or an abort.
      if (read++ % 128 == 0) {
        hold.Beat();   // its test lets the host's messages, an abort among them, through
        if (WaitCutShort()) return Heard::kAborted;
        if (hold.TimedOut()) return timedOut();
      }
    }
    hold.Beat();
    hold.PumpIfIdle();
    IdleBriefly();
  }
}

Answered SendExpect(const char *command, const char *expect, int32_t timeout, int tries) {
  for (int i = 0; i < tries; ++i) {
    CommWriteText(command);
    Heard heard = ttrap(timeout, {expect});
    if (heard == Pattern(0)) return Answered::kYes;
    if (heard == Heard::kAborted) return Answered::kAborted;
  }
  return Answered::kNo;
}
