/*
 * Runs a service as a child process, learns its ports by polling the ready file, and later ends
 * and reaps it. StartService fills the ServiceProcess that StopService needs, and its ports are
 * what callers dial or hand to ScrapeMetrics. A scrape keeps no state: it opens a connection,
 * sends one request, reads until the other side closes and parses the text into a map.
 */
#include "bench/service_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/bench_processes.h"
#include "service/net/service_client.h"

namespace bench {

namespace {

// The port of the ready file's line that starts with prefix, 0 without one.
uint16_t ReadyPort(const std::string &ready, const std::string &prefix) {
  std::istringstream lines(ready);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return static_cast<uint16_t>(std::atoi(line.substr(line.rfind(':') + 1).c_str()));
  return 0;
}

}   // namespace

bool StartService(const std::string &binary, const std::vector<std::string> &options,
                  const std::vector<std::string> &env, const std::string &work, ServiceProcess *service) {
  static int started = 0;
  std::string name = work + "/service." + std::to_string(++started), ready = name + ".ready";
  std::vector<std::string> argv = {binary, "--ready-file", ready};
  argv.insert(argv.end(), options.begin(), options.end());
  service->pid = StartChild(argv, env, name + ".log");
  if (service->pid < 0) return false;
  // 400 tries 50 ms apart make up the 20 s; a child that exits early ends the wait sooner.
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(ready);
    std::stringstream text;
    text << in.rdbuf();
    service->port = ReadyPort(text.str(), "tcp:");
    service->metricsPort = ReadyPort(text.str(), "metrics ");
    if (service->port) return true;
    if (waitpid(service->pid, nullptr, WNOHANG) == service->pid) break;
    usleep(50000);
  }
  StopService(service);
  return false;
}

void StopService(ServiceProcess *service) {
  // A ServiceProcess never started or already stopped holds -1, which kill would take for every
  // process it may signal.
  if (service->pid <= 0) return;
  kill(service->pid, SIGTERM);
  waitpid(service->pid, nullptr, 0);
  service->pid = -1;
}

bool ScrapeMetrics(uint16_t port, int waitMs, std::map<std::string, double> *samples) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  int fd = service::DialService("127.0.0.1", port);
  if (fd < 0) return false;
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  bool whole = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  while (whole) {
    // Worked out afresh each round, so waitMs bounds the whole answer and not each piece of it.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      whole = false;
      break;
    }
    char buffer[8192];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;   // every answer closes the connection
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t body = answer.find("\r\n\r\n");
  if (!whole || answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return false;
  // Cleared only now, so a failed scrape leaves the caller's earlier samples as they were.
  samples->clear();
  std::istringstream lines(answer.substr(body + 4));
  for (std::string line; std::getline(lines, line);) {
    // The value follows the last blank, since a label's value may itself contain blanks.
    size_t blank = line.rfind(' ');
    if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
    (*samples)[line.substr(0, blank)] = std::atof(line.c_str() + blank + 1);
  }
  return true;
}

}   // namespace bench
