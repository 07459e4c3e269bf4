// What a registration costs the service's store on PostgreSQL with its
// fsync on (tests/interop/postgres.sh, KORVEL_PG_FSYNC=on): korvel-services
// on 127.0.0.1 with --db $KORVEL_PG, N callers (threads of the service's own
// client) registering a card of 2,000 bytes each, one call after another,
// for a few seconds; once into one service, once into four that share one
// port (--reuse-port, each with a metrics port of its own). Prints, for 32
// and 128 callers and blocks of 1,024 and 128 bytes: the registrations a
// second; a registration's round trips (korvel_store_round_trips_total
// summed over the services), WAL flushes (pg_stat_wal.wal_sync), groups and
// writes; the cores that the callers (the benchmark itself), the services
// and the server kept busy; and four services' registrations a second over
// one's. Prints, does
// not judge.
//
//   store_pg_bench KORVEL_SERVICE [SECONDS [CALLERS BLOCK]]
//
// With CALLERS and BLOCK, only that pair, for a profile of one run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_processes.h"
#include "bench/caller_load.h"
#include "bench/postgres_server.h"
#include "bench/service_process.h"

namespace {

const char kRoundTrips[] = "korvel_store_round_trips_total", kGroups[] = "korvel_store_groups_total",
           kWrites[] = "korvel_store_writes_total", kWaiting[] = "korvel_store_writes_waiting";

struct Server {
  std::string conninfo, folder;
};

// The services' samples added up; false when one did not answer.
bool Summed(const std::vector<bench::ServiceProcess> &services, std::map<std::string, double> *sums) {
  sums->clear();
  for (const bench::ServiceProcess &s : services) {
    std::map<std::string, double> samples;
    if (!bench::ScrapeMetrics(s.metricsPort, 5000, &samples)) return false;
    for (const auto &[name, value] : samples) (*sums)[name] += value;
  }
  return true;
}

// The counters once every write handed to the stores is done (within 60 s).
std::map<std::string, double> Settled(const std::vector<bench::ServiceProcess> &services) {
  std::map<std::string, double> sums;
  for (int i = 0; i < 600 && (!Summed(services, &sums) || sums[kWaiting] > 0); ++i) usleep(100000);
  return sums;
}

double ServicesCpu(const std::vector<bench::ServiceProcess> &services) {
  double seconds = 0;
  for (const bench::ServiceProcess &s : services) seconds += bench::CpuSeconds(s.pid);
  return seconds;
}

// The server's WAL flushes so far, once its count holds still: a backend
// adds its own when it ends, after the service that it served has gone.
double WalSyncs(const Server &pg) {
  std::string now = bench::PsqlValue(pg.conninfo, "SELECT wal_sync FROM pg_stat_wal"), before;
  for (int i = 0; i < 20 && now != before; ++i) {
    usleep(300000);
    before = now;
    now = bench::PsqlValue(pg.conninfo, "SELECT wal_sync FROM pg_stat_wal");
  }
  return std::atof(now.c_str());
}

struct Run {
  double perSecond = 0;
  double tripsEach = 0, syncsEach = 0, groupsEach = 0, writesEach = 0;
  double callerCores = 0, serviceCores = 0, serverCores = 0;
  long refused = 0;   // calls not taken: BUSY or failed
};

// One run: count services on one port into an emptied store, callers for
// seconds, the stores' writes waited for, the services stopped.
Run Measure(const std::string &binary, const Server &pg, int count, int callers, int blocksize, double seconds) {
  Run run;
  const std::string work = bench::RunFolder(pg.folder);
  if (work.empty()) return run;
  std::vector<bench::ServiceProcess> services;
  for (int s = 0; s < count; ++s) {
    std::string port = services.empty() ? "0" : std::to_string(services[0].port);
    std::vector<std::string> options = {"--listen",  "127.0.0.1:" + port, "--db",
                                        pg.conninfo, "--metrics",         "127.0.0.1:0",
                                        "--quiet",   "--max-calls",       std::to_string(callers + 8)};
    if (count > 1) options.push_back("--reuse-port");
    bench::ServiceProcess started;
    if (!bench::StartService(binary, options, {}, work, &started)) {
      std::fprintf(stderr, "service %d did not start (its log is in %s)\n", s + 1, work.c_str());
      for (bench::ServiceProcess &each : services) bench::StopService(&each);
      return run;
    }
    services.push_back(started);
  }
  bench::PsqlValue(pg.conninfo, "TRUNCATE pieces, cards, partials, calls");
  std::map<std::string, double> before = Settled(services);
  const double syncs = WalSyncs(pg), serviceCpu = ServicesCpu(services),
               serverCpu = bench::PostgresCpuSeconds(pg.folder);
  bench::Load load = bench::RunCallers(services[0].port, callers, blocksize, seconds);
  std::map<std::string, double> after = Settled(services);
  const double spent = ServicesCpu(services) - serviceCpu, served = bench::PostgresCpuSeconds(pg.folder) - serverCpu;
  for (bench::ServiceProcess &s : services) bench::StopService(&s);
  const double taken = static_cast<double>(load.taken), each = taken > 0 ? 1 / taken : 0;
  run.perSecond = taken / load.seconds;
  run.tripsEach = (after[kRoundTrips] - before[kRoundTrips]) * each;
  run.groupsEach = (after[kGroups] - before[kGroups]) * each;
  run.writesEach = (after[kWrites] - before[kWrites]) * each;
  run.syncsEach = (WalSyncs(pg) - syncs) * each;
  run.callerCores = load.cpuSeconds / load.seconds;
  run.serviceCores = spent / load.seconds;
  run.serverCores = served / load.seconds;
  run.refused = load.busy + load.failed;
  std::filesystem::remove_all(work);
  return run;
}

void Print(int callers, int blocksize, int services, const Run &run, const char *ratio) {
  std::printf("%-8d %-6d %-9d %10.0f %6s %10.2f %10.2f %10.3f %10.2f %13.2f %14.2f %13.2f%s\n", callers, blocksize,
              services, run.perSecond, ratio, run.tripsEach, run.syncsEach, run.groupsEach, run.writesEach,
              run.callerCores, run.serviceCores, run.serverCores, run.refused ? "  (some calls not taken)" : "");
}

}   // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: store_pg_bench KORVEL_SERVICE [SECONDS [CALLERS BLOCK]]\n");
    return 2;
  }
  Server pg;
  if (!bench::PostgresFromEnvironment(&pg.conninfo, &pg.folder)) return 2;
  std::string fsync = bench::PsqlValue(pg.conninfo, "SHOW fsync");
  if (fsync != "on") std::printf("(the server's fsync is %s: KORVEL_PG_FSYNC=on keeps it on)\n", fsync.c_str());
  double seconds = argc > 2 ? std::atof(argv[2]) : 5;
  std::vector<int> callerCounts = {32, 128}, blocksizes = {1024, 128};
  if (argc > 4) {
    callerCounts = {std::atoi(argv[3])};
    blocksizes = {std::atoi(argv[4])};
  }
  std::printf("%-8s %-6s %-9s %10s %6s %10s %10s %10s %10s %13s %14s %13s\n", "callers", "block", "services", "reg/s",
              "4/1", "trips/reg", "flush/reg", "groups/reg", "writes/reg", "caller cores", "service cores",
              "server cores");
  for (int callers : callerCounts)
    for (int blocksize : blocksizes) {
      Run one = Measure(argv[1], pg, 1, callers, blocksize, seconds);
      Print(callers, blocksize, 1, one, "");
      Run four = Measure(argv[1], pg, 4, callers, blocksize, seconds);
      char ratio[16];
      std::snprintf(ratio, sizeof ratio, "%.2f", one.perSecond > 0 ? four.perSecond / one.perSecond : 0);
      Print(callers, blocksize, 4, four, ratio);
    }
  return 0;
}
