// What durability costs the registration service on SQLite: a korvel-service
// on 127.0.0.1 with a store of its own, N callers (threads of the service's
// own client) registering a card of 2,000 bytes each, one call after
// another, for a few seconds; once as it is and once with fdatasync and
// fsync made to return at once (fsync_counter, preloaded). Prints, for 32
// and 128 callers and blocks of 128 and 1,024 bytes, the registrations a
// second of both runs, their ratio, and the syncs a registration; prints,
// does not judge.
//
//   store_bench KORVEL_SERVICE FSYNC_COUNTER_SO [SECONDS [CALLERS BLOCK]]
//
// With CALLERS and BLOCK, only that pair, for a profile of one run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/caller_load.h"
#include "bench/service_process.h"

namespace {

struct Run {
  double perSecond = 0;
  double syncsEach = 0;
  long failed = 0;
};

// One run: the service started with the counter, callers for seconds, the
// service stopped (its count written as it exits).
Run Measure(const std::string &service, const std::string &counter, bool skip, int callers, int blocksize,
            double seconds) {
  std::string work = std::filesystem::temp_directory_path() / ("korvel-store-bench." + std::to_string(getpid()));
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::string count = work + "/syncs";
  bench::ServiceProcess process;
  Run run;
  if (!bench::StartService(service,
                           {"--listen", "127.0.0.1:0", "--db", work + "/service.db", "--quiet", "--max-calls",
                            std::to_string(callers + 8)},
                           {"LD_PRELOAD=" + counter, "KORVEL_FSYNC_COUNT=" + count,
                            std::string("KORVEL_FSYNC=") + (skip ? "skip" : "pass")},
                           work, &process))
    return run;
  bench::Load load = bench::RunCallers(process.port, callers, blocksize, seconds);
  bench::StopService(&process);
  std::ifstream syncs(count);
  double counted = 0;
  syncs >> counted;
  run.perSecond = load.taken / load.seconds;
  run.syncsEach = load.taken ? counted / static_cast<double>(load.taken) : 0;
  run.failed = load.busy + load.failed;
  std::filesystem::remove_all(work);
  return run;
}

}   // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: store_bench KORVEL_SERVICE FSYNC_COUNTER_SO [SECONDS [CALLERS BLOCK]]\n");
    return 2;
  }
  double seconds = argc > 3 ? std::atof(argv[3]) : 5;
  std::printf("%-8s %-6s %14s %14s %7s %16s\n", "callers", "block", "durable reg/s", "no-sync reg/s", "ratio",
              "syncs/reg");
  std::vector<int> callerCounts = {32, 128}, blocksizes = {128, 1024};
  if (argc > 5) {
    callerCounts = {std::atoi(argv[4])};
    blocksizes = {std::atoi(argv[5])};
  }
  for (int callers : callerCounts)
    for (int blocksize : blocksizes) {
      Run durable = Measure(argv[1], argv[2], false, callers, blocksize, seconds);
      Run free = Measure(argv[1], argv[2], true, callers, blocksize, seconds);
      std::printf("%-8d %-6d %14.0f %14.0f %7.2f %16.2f%s\n", callers, blocksize, durable.perSecond, free.perSecond,
                  free.perSecond > 0 ? durable.perSecond / free.perSecond : 0, durable.syncsEach,
                  durable.failed + free.failed ? "  (some calls failed)" : "");
    }
  return 0;
}
