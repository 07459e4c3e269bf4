// What the tests of the service as a network server share: the server run
// in a thread of the test, cards to send, a raw caller's reads and writes,
// and the store read back.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/net/service_client.h"
#include "service/net/service_server.h"
#include "service/store/store.h"

constexpr uint32_t kWait = 20000;   // ms; only ever reached when something is wrong

// Waits for what happens in the service's or the server's own time; the
// deadline only guards against a hang.
inline bool Eventually(const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether every call the servers took has ended and had its writes done.
inline bool AllSettled(std::initializer_list<const service::Server *> servers) {
  return Eventually([&] {
    return std::all_of(servers.begin(), servers.end(),
                       [](const service::Server *s) { return !service::ServerCalls(s); });
  });
}

// A server on 127.0.0.1, on ports of its own choosing, storing into db and
// serving in a thread until the test ends.
class RunningServer : public ::testing::Test {
 protected:
  explicit RunningServer(std::string store) : db(std::move(store)) {}
  void Run(service::ServerOptions options) {
    options.log = false;
    Serve(options);
  }
  // As Run, with the log left as options has it.
  void Serve(service::ServerOptions options) {
    options.host = "127.0.0.1";
    options.port = 0;
    options.db = db;
    std::string error;
    server = service::OpenServer(options, &error);
    ASSERT_NE(server, nullptr) << error;
    port = service::ServerPort(server);
    tlsPort = service::ServerTlsPort(server);
    runner = std::thread([this] { service::RunServer(server, &stop); });
  }
  void TearDown() override {
    stop = true;
    if (runner.joinable()) runner.join();
    service::CloseServer(server);
  }

  // Waits until every call the server took has ended and its writes are
  // done, so that the store holds what the calls told their callers.
  void Settle() { ASSERT_TRUE(AllSettled({server})); }

  std::string db;
  service::Server *server = nullptr;
  uint16_t port = 0, tlsPort = 0;
  std::atomic<bool> stop{false};
  std::thread runner;
};

// A card of n bytes in lines, different for each seed.
inline std::string Card(size_t n, unsigned seed) {
  std::string card;
  for (size_t i = 0; i < n; ++i) card += static_cast<char>(i % 61 == 60 ? '\n' : 'A' + (i * 13 + seed) % 26);
  return card;
}

// Everything that arrives until the server closes the line (or kWait passes
// with nothing), and whether it closed.
inline std::string HearUntilClosed(int fd, bool *closed) {
  std::string heard;
  char buffer[4096];
  *closed = false;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kWait) > 0) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    heard.append(buffer, static_cast<size_t>(n));
  }
  return heard;
}

// Sends text and answers the first bytes that come back.
inline std::string Say(int fd, const std::string &text, size_t want) {
  EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  std::string heard;
  pollfd p{fd, POLLIN, 0};
  char buffer[256];
  while (heard.size() < want && poll(&p, 1, kWait) > 0) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    heard.append(buffer, static_cast<size_t>(n));
  }
  return heard;
}

// A connection to the plain listener at port once the service said that it
// takes the call; -1 when it did not.
inline int DialTaken(uint16_t port) {
  int fd = service::DialService("127.0.0.1", port);
  if (fd >= 0 && Say(fd, "", sizeof kReadyWord - 1) != kReadyWord) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// The first column of the first row sql answers from the database at path,
// as a program reading it with SQL sees it; "" when there is none.
inline std::string SqlValue(const std::string &path, const char *sql) {
  sqlite3 *db = nullptr;
  sqlite3_stmt *st = nullptr;
  std::string value;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
      sqlite3_column_blob(st, 0))
    value.assign(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

// Runs sql on the database at path, making the file where there is none,
// as another program would; true when every statement ran.
inline bool SqlRun(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  bool ran = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
             sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ran;
}

inline std::string IntegrityCheck(const std::string &path) {
  std::string result = SqlValue(path, "PRAGMA integrity_check");
  return result.empty() ? "cannot open" : result;
}

struct Stored {
  service::Outcome outcome;
  std::string customer, data;   // the card, or the partial data
};

inline std::vector<Stored> ReadStore(const std::string &path) {
  std::string error;
  service::Store *store = service::OpenStore(path, &error);
  EXPECT_NE(store, nullptr) << error;
  std::vector<Stored> out;
  std::vector<service::StoredCall> calls;
  if (store && service::LoadCalls(store, &calls) == 0) {
    for (const auto &c : calls) {
      Stored s{c.record.outcome, c.record.customer, {}};
      if (s.outcome == service::Outcome::kComplete)
        EXPECT_EQ(service::LoadCard(store, c.id, &s.data), 0);
      else
        EXPECT_EQ(service::LoadPartial(store, c.id, &s.data), 0);
      out.push_back(s);
    }
  }
  service::CloseStore(store);
  return out;
}

// Waits until the database at path holds rows calls: a call's row is
// written beside its first answers, not before them.
inline void AwaitRows(const std::string &path, int rows) {
  EXPECT_TRUE(Eventually([&] { return SqlValue(path, "SELECT count(*) FROM calls") == std::to_string(rows); }))
      << "the store never held " << rows << " calls";
}
