/*
 * Locates a running PostgreSQL server through two environment variables and its pid file, then
 * sums its processes' CPU time, makes run folders under its folder and fetches single values
 * through psql.
 */
#include "bench/postgres_server.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/bench_processes.h"

namespace bench {

bool PostgresFromEnvironment(std::string *conninfo, std::string *folder) {
  const char *pg = std::getenv("KORVEL_PG"), *dir = std::getenv("KORVEL_PG_DIR");
  if (!pg || !dir) {
    std::fprintf(stderr, "run under tests/interop/postgres.sh (no KORVEL_PG or KORVEL_PG_DIR)\n");
    return false;
  }
  *conninfo = pg;
  *folder = dir;
  return true;
}

std::vector<pid_t> PostgresProcesses(const std::string &folder) {
  std::ifstream in(folder + "/data/postmaster.pid");
  pid_t postmaster = 0;
  // A missing or unreadable pid file gives an empty list, and so does a pid of zero or less: a
  // caller may signal these pids, and kill takes such numbers for whole groups of processes.
  if (!(in >> postmaster) || postmaster <= 0) return {};
  std::vector<pid_t> pids = {postmaster};
  for (pid_t child : Children(postmaster)) pids.push_back(child);
  return pids;
}

double PostgresCpuSeconds(const std::string &folder) {
  double seconds = 0;
  for (pid_t pid : PostgresProcesses(folder)) seconds += CpuSeconds(pid);
  return seconds;
}

std::string RunFolder(const std::string &folder) {
  std::string name = folder + "/run.XXXXXX";
  // mkdtemp replaces the six X's in place, so name holds the real path once it succeeds.
  return mkdtemp(name.data()) ? name : "";
}

std::string PsqlValue(const std::string &conninfo, const std::string &sql) {
  int rc;
  std::string value = Output({"psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", conninfo, "-c", sql}, &rc);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return rc == 0 ? value : "";
}

}   // namespace bench
