// A server of the tests with its metrics listener on and its log caught in
// a file, and the samples of a scrape read back.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "tests/posix/service/server_calls.h"
#include "tests/support.h"

// What a metrics listener at port answers to request, all of it until it
// closes.
inline std::string AskAt(uint16_t port, const std::string &request) {
  int fd = service::DialService("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  bool closed;
  std::string heard = HearUntilClosed(fd, &closed);
  EXPECT_TRUE(closed);
  close(fd);
  return heard;
}

// A server with its metrics listener on, its log caught in a file in place
// of stderr while the test runs.
class WatchedServer : public RunningServer {
 protected:
  WatchedServer() : RunningServer("") {}
  void Start(service::ServerOptions options = {}) {
    dir = TempPath("watched");
    db = dir + "/service.db";
    std::filesystem::create_directories(dir);
    std::fflush(stderr);
    savedErr = dup(2);
    int fd = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    close(fd);
    options.metrics = true;
    options.metricsHost = "127.0.0.1";
    options.metricsPort = 0;
    ASSERT_NO_FATAL_FAILURE(Serve(options));
    metricsPort = service::ServerMetricsPort(server);
  }
  void TearDown() override {
    RunningServer::TearDown();
    std::fflush(stderr);
    if (savedErr >= 0) dup2(savedErr, 2);
    if (savedErr >= 0) close(savedErr);
  }
  std::string Log() {
    std::fflush(stderr);
    return ReadFileText(dir + "/log");
  }
  // What the metrics listener answers to request.
  std::string Ask(const std::string &request) { return AskAt(metricsPort, request); }
  // The metrics once no call goes on any more.
  std::string Settled() {
    Settle();
    return Ask("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  std::string dir;
  int savedErr = -1;
  uint16_t metricsPort = 0;
};

// The value of the sample named so (with its labels), or -1 when the text has none.
inline long long Sample(const std::string &text, const std::string &name) {
  size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}
