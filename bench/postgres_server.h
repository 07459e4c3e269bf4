// The PostgreSQL server that tests/interop/postgres.sh started for a
// benchmark, found by what it exports: its processes (the postmaster, whose
// pid heads $KORVEL_PG_DIR/data/postmaster.pid, and its children), their
// CPU time, and SQL through psql as the role of $KORVEL_PG.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The connection string and the folder, or false after saying that the
// benchmark runs under postgres.sh.
bool PostgresFromEnvironment(std::string *conninfo, std::string *folder);
// The postmaster, then each of its children; empty when none is running.
std::vector<pid_t> PostgresProcesses(const std::string &folder);
// The CPU time of the postmaster and its children so far, in seconds.
double PostgresCpuSeconds(const std::string &folder);
// A new folder for a run's files inside the server's, which postgres.sh
// removes with it however the run ends; "" when none could be made.
std::string RunFolder(const std::string &folder);
// The single value that sql answers (psql -At), or "" when it failed.
std::string PsqlValue(const std::string &conninfo, const std::string &sql);

}   // namespace bench
