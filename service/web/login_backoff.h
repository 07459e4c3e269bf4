// How long a client that gave wrong logins must wait before its next one is
// looked at: the wait doubles with each wrong login in a row, from
// kFirstWaitMs to kLongestWaitMs, and a right one ends it. Clients are told
// apart by address; the table is bounded, and a client whose wait is long
// over is forgotten first. Safe for the server's threads at once.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace service {

constexpr int64_t kFirstWaitMs = 1000;
constexpr int64_t kLongestWaitMs = 30000;
constexpr size_t kMostClientsWaiting = 4096;

class LoginBackoff {
 public:
  // When the client's next login may be looked at (ms of the clock the
  // caller uses); at or before now when at once.
  int64_t NextTry(const std::string &client, int64_t now);
  // A wrong login: answers when the next may be looked at.
  int64_t Failed(const std::string &client, int64_t now);
  void Succeeded(const std::string &client);

 private:
  struct Client {
    int failures = 0;
    int64_t nextTry = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Client> clients_;
};

}   // namespace service
