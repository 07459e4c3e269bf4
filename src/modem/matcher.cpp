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

#include <cstdarg>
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

// The slots a wait holds, given back on every way out.
struct Slots {
  int main = -1, heartbeat = -1;
  void Release() {
    TimerStop(main);
    TimerStop(heartbeat);
  }
  // A wait that holds no slot still keeps the host's messages flowing, so an
  // abort can end it.
  void PumpIfIdle() {
    if (main < 0 && heartbeat < 0) PumpPending();
  }
};

int ttrap(int32_t timeout, ...) {
  char *window = static_cast<char *>(MemAlloc(kWindowSize));
  if (!window) return -1;
  MatcherBuffersAlloc();
  if (!PatternBuffersHeld()) {
    MemFree(window);
    return -1;
  }

  int count = 0;
  lastCharacterSet[0] = '\0';
  for (int i = 0; i < kPatterns; ++i) {
    patternLengths[i] = 0;
    patternBuffers[i][0] = '\0';
    lastCharacters[i] = '\0';
  }
  va_list args;
  va_start(args, timeout);
  for (const char *pattern; count < kPatterns && (pattern = va_arg(args, const char *)); ++count) {
    int32_t length = static_cast<int32_t>(std::strlen(pattern));
    if (length > kPatternRoom - 1) {
      va_end(args);
      StatusReport(4, 0, "Error - attempt to copy %d bytes into %d bytes of space.", length, kPatternRoom);
      StatusReport(4, 0, "        the string was >%s<", pattern);
      StatusReport(4, 0, "internal ttrap() error!");
      MemFree(window);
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
  }
  va_end(args);
  if (count == 0) {
    MemFree(window);
    return -1;
  }

  Slots slots;
  if (timeout != 0 && (slots.main = TimerStart(timeout)) < 0) {
    MemFree(window);
    return kWaitTimedOut;
  }
  if (MessageCodeFlag) {
    Heartbeat();
    if ((slots.heartbeat = TimerStart(100)) < 0) {
      slots.Release();
      MemFree(window);
      return kWaitTimedOut;
    }
  }

  int write = 0, keep = 0;
  window[0] = '\0';
  for (;;) {
    if (WaitCutShort()) {
      slots.Release();
      MemFree(window);
      return kWaitAborted;
    }
    bool received = _CommInQueue() >= 1;
    if (received) {
      char c = static_cast<char>(_CommReadChar());
      window[write++] = c;
      window[write] = '\0';
      if (c && std::strchr(lastCharacterSet, c)) {
        for (int i = 0; i < count; ++i) {
          if (lastCharacters[i] != c || patternLengths[i] > write) continue;
          keep = write - patternLengths[i];
          if (std::strcmp(window + keep, patternBuffers[i]) == 0) {
            slots.Release();
            MemFree(window);
            return i;
          }
        }
      }
      if (write <= kWindowSize - kKeep) {
        if (write > kKeep) keep = write - kKeep;
      } else {
        int from = keep > write - kKeep ? keep : write - kKeep;
        std::memmove(window, window + from, write - from);
        write -= from;
        window[write] = '\0';
        keep = 0;
      }
    }
    if (slots.main >= 0 && TimerExpired(slots.main) == kTimerExpired) {
      slots.main = -1;   // the timer freed it
      slots.Release();
      MemFree(window);
      return kWaitTimedOut;
    }
    if (MessageCodeFlag && slots.heartbeat >= 0 && TimerExpired(slots.heartbeat) == kTimerExpired) {
      Heartbeat();
      slots.heartbeat = TimerStart(100);
    }
    slots.PumpIfIdle();
    if (!received) IdleBriefly();
  }
}

int ReadUntil(char *buffer, int32_t *length, int terminator, int32_t timeout, int echo) {
  if (*length <= 0) return kWaitTimedOut;
  Slots slots;
  if (timeout != 0 && (slots.main = TimerStart(timeout)) < 0) return kWaitTimedOut;
  if ((slots.heartbeat = TimerStart(100)) < 0) {
    slots.Release();
    return kWaitTimedOut;
  }

  const int32_t last = *length - 1;
  int32_t write = 0;
  uint32_t read = 0;
  auto timedOut = [&] {
    buffer[write] = '\0';
    *length = write;
    slots.Release();
    return kWaitTimedOut;
  };
  for (;;) {
    if (WaitCutShort()) {
      slots.Release();
      return kWaitAborted;
    }
    if (slots.main >= 0 && TimerExpired(slots.main) == kTimerExpired) {
      slots.main = -1;
      return timedOut();
    }
    while (_CommInQueue() >= 1) {
      int c = _CommReadChar();
      buffer[write] = static_cast<char>(c);
      if (echo) _CommWriteChar(c);
      if (c == (terminator & 0xFF)) {
        buffer[write] = '\0';
        slots.Release();
        *length = write + 1;
        return 0;
      }
      if (write == last) {
        std::memmove(buffer, buffer + 1, last);   // the oldest character is lost
      } else {
        ++write;
      }
      // A line that never ends must not outlast the time-out.
      if (slots.main >= 0 && read++ % 128 == 0 && TimerExpired(slots.main) == kTimerExpired) {
        slots.main = -1;
        return timedOut();
      }
    }
    if (slots.heartbeat >= 0 && TimerExpired(slots.heartbeat) == kTimerExpired) {
      Heartbeat();
      slots.heartbeat = TimerStart(100);
    }
    slots.PumpIfIdle();
    IdleBriefly();
  }
}

int SendExpect(const char *command, const char *expect, int32_t timeout, int tries) {
  for (int i = 0; i < tries; ++i) {
    _CommWriteText(command);
    int answer = ttrap(timeout, expect, static_cast<const char *>(nullptr));
    if (answer == 0) return 1;
    if (answer == kWaitAborted) return kWaitAborted;
  }
  return 0;
}
