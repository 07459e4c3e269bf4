// Callers of a korvel-service on 127.0.0.1 for a benchmark: threads of the
// service's own client, each placing one call after another.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

// A card of 2,000 printable bytes in lines of 70 that begins with first.
std::string Card(const std::string &first = "");

struct Load {
  long taken = 0;    // calls whose card was taken
  long busy = 0;     // calls the service answered BUSY
  long failed = 0;   // the others
  double seconds = 0;
  double cpuSeconds = 0;   // the benchmark's own CPU time meanwhile
};

// callers threads registering a card each (customer 0811 and the thread's
// number) in blocks of blocksize, for seconds.
Load RunCallers(uint16_t port, int callers, int blocksize, double seconds);

}   // namespace bench
