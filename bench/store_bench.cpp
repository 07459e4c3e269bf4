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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/net/service_client.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Run {
  double perSecond = 0;
  double syncsEach = 0;
  int failed = 0;
};

// One run: the service started with env, callers for seconds, the service
// stopped (its count written as it exits).
Run Measure(const std::string &service, const std::string &counter, bool skip, int callers, int blocksize,
            double seconds) {
  std::string work = std::filesystem::temp_directory_path() / ("korvel-store-bench." + std::to_string(getpid()));
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::string ready = work + "/ready", count = work + "/syncs";
  std::vector<std::string> env = {"LD_PRELOAD=" + counter, "KORVEL_FSYNC_COUNT=" + count,
                                  std::string("KORVEL_FSYNC=") + (skip ? "skip" : "pass")};
  for (char **e = environ; *e; ++e) env.push_back(*e);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {
      service,        "--listen", "127.0.0.1:0", "--db",        work + "/service.db",
      "--ready-file", ready,      "--quiet",     "--max-calls", std::to_string(callers + 8)};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run run;
  if (posix_spawn(&pid, service.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
  for (int i = 0; i < 400 && Slurp(ready).find('\n') == std::string::npos; ++i) usleep(50000);
  std::string line = Slurp(ready);
  uint16_t port = static_cast<uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));

  std::string card;
  for (int i = 0; i < 2000; ++i) card += i % 70 == 69 ? '\n' : static_cast<char>('a' + i % 26);
  std::atomic<long> done{0};
  std::atomic<int> failed{0};
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      auto texts = service::CallTexts("0811" + std::to_string(t), card, blocksize, 1);
      while (Clock::now() < end) {
        std::string why;
        if (service::PlaceCall("127.0.0.1", port, texts, 10000, &why) == 0)
          ++done;
        else
          ++failed;
      }
    });
  Clock::time_point start = Clock::now();
  for (std::thread &t : threads) t.join();
  double spent = std::chrono::duration<double>(Clock::now() - start).count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  run.perSecond = done / spent;
  run.syncsEach = done ? std::atof(Slurp(count).c_str()) / static_cast<double>(done) : 0;
  run.failed = failed;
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
