// A serial line for the fuzz targets that drive the library's waits: what
// the library writes goes to a far end at once, what the far end sends back
// waits in incoming, and the clock moves one millisecond at every look, so a
// wait that nothing answers ends by its time limit rather than hanging. A
// wait without a time limit ends when drained makes it (an abort, say).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "modem/comm.h"
#include "platform/clock.h"
#include "platform/serial.h"

namespace fuzzline {

inline std::string incoming;   // bytes for the library, from taken on
inline size_t taken = 0;
inline void (*toFarEnd)(std::string_view);
inline void (*drained)();   // called when the library looks and nothing waits
inline uint32_t ticks = 0;
inline uint32_t writeLimit = 0;   // the most bytes one write takes; 0 for no limit

inline void Clear() {
  incoming.clear();
  taken = 0;
}

inline void Received(std::string_view bytes) {
  if (taken == incoming.size()) Clear();
  incoming.append(bytes);
}

inline int Yes(PortHandle) { return 1; }
inline const SerialSeam kLine = {[](const char *) -> PortHandle { return 1; },
                                 [](PortHandle, LineSettings *) { return 1; },
                                 [](PortHandle, const LineSettings *) { return 1; },
                                 [](PortHandle, uint32_t) { return 1; },
                                 [](PortHandle, int) { return 1; },
                                 [](PortHandle, uint32_t *queued) {
                                   if (queued) *queued = static_cast<uint32_t>(incoming.size() - taken);
                                   if (taken == incoming.size() && drained) drained();
                                   return 1;
                                 },
                                 [](PortHandle, LineTimeouts *) { return 1; },
                                 [](PortHandle, const LineTimeouts *) { return 1; },
                                 [](PortHandle, uint8_t *byte) {
                                   if (taken == incoming.size()) return 0;
                                   *byte = static_cast<uint8_t>(incoming[taken++]);
                                   return 1;
                                 },
                                 [](PortHandle, const void *data, uint32_t length, uint32_t *written) {
                                   if (writeLimit && length > writeLimit) length = writeLimit;
                                   if (toFarEnd) toFarEnd(std::string_view(static_cast<const char *>(data), length));
                                   *written = length;
                                   return 1;
                                 },
                                 Yes,
                                 [](PortHandle, uint32_t, uint32_t) { return 1; },
                                 Yes,
                                 nullptr,
                                 nullptr};
inline const ClockSeam kClock = {[] { return ++ticks; }, [] {}, [] {}, nullptr};

// Puts the line and the clock in place and opens the port; answers whether
// it opened.
inline bool Open(void (*farEnd)(std::string_view)) {
  toFarEnd = farEnd;
  UseSerial(&kLine);
  UseClock(&kClock);
  return CommOpen("1", 2400, 'N', 8, 1) == 0;
}

}   // namespace fuzzline
