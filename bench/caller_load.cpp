#include "bench/caller_load.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "service/net/service_client.h"

namespace bench {

namespace {

double CpuSoFar() {
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

}   // namespace

std::string Card(const std::string &first) {
  std::string card = first;
  for (size_t i = card.size(); i < 2000; ++i) card += i % 70 == 69 ? '\n' : static_cast<char>('a' + i % 26);
  return card;
}

Load RunCallers(uint16_t port, int callers, int blocksize, double seconds) {
  using Clock = std::chrono::steady_clock;
  const std::string card = Card();
  std::atomic<long> taken{0}, busy{0}, failed{0};
  const Clock::time_point start = Clock::now(), end = start + std::chrono::duration_cast<Clock::duration>(
                                                                  std::chrono::duration<double>(seconds));
  const double cpu = CpuSoFar();
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      auto texts = service::CallTexts("0811" + std::to_string(t), card, blocksize, 1);
      while (Clock::now() < end) {
        std::string why;
        int rc = service::PlaceCall("127.0.0.1", port, texts, 10000, &why);
        ++(rc == 0 ? taken : rc == 1 ? busy : failed);
      }
    });
  for (std::thread &t : threads) t.join();
  Load load;
  load.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  load.cpuSeconds = CpuSoFar() - cpu;
  load.taken = taken;
  load.busy = busy;
  load.failed = failed;
  return load;
}

}   // namespace bench
