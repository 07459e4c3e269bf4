// A korvel-service that a benchmark starts, on 127.0.0.1: its listener's
// port and its metrics' port as its ready file gives them, its metrics read
// over HTTP, and its end.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct ServiceProcess {
  pid_t pid = -1;
  uint16_t port = 0;          // the plain listener's
  uint16_t metricsPort = 0;   // 0 without --metrics
};

// Starts binary with options (--listen, --db...; the ready file is added,
// named after work) and env before the benchmark's own environment, its
// log in work too; answers once it is ready, false when it is not within
// 20 s (it is stopped then).
bool StartService(const std::string &binary, const std::vector<std::string> &options,
                  const std::vector<std::string> &env, const std::string &work, ServiceProcess *service);
// SIGTERM, and the wait for its end.
void StopService(ServiceProcess *service);

// The samples of one GET /metrics on 127.0.0.1:port, by name with their
// labels ("korvel_calls_total{outcome=\"complete\"}"); false when no whole
// answer came within waitMs.
bool ScrapeMetrics(uint16_t port, int waitMs, std::map<std::string, double> *samples);

}   // namespace bench
