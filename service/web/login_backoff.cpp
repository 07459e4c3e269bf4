// The wrong logins' back-off, by client.
#include "service/web/login_backoff.h"

#include <algorithm>

namespace service {

int64_t LoginBackoff::NextTry(const std::string &client, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = clients_.find(client);
  return found == clients_.end() ? now : found->second.nextTry;
}

int64_t LoginBackoff::Failed(const std::string &client, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clients_.size() >= kMostClientsWaiting && !clients_.count(client)) {
    // Those whose wait ended longest ago go first; a full table of clients
    // still waiting keeps them and drops the oldest wait.
    auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                   [](const auto &a, const auto &b) { return a.second.nextTry < b.second.nextTry; });
    clients_.erase(oldest);
  }
  Client &c = clients_[client];
  c.failures = std::min(c.failures + 1, 16);
  const int64_t wait = std::min(kLongestWaitMs, kFirstWaitMs << (c.failures - 1));
  c.nextTry = std::max(now, c.nextTry) + wait;
  c.nextTry = std::min(c.nextTry, now + kLongestWaitMs);
  return c.nextTry;
}

void LoginBackoff::Succeeded(const std::string &client) {
  std::lock_guard<std::mutex> lock(mutex_);
  clients_.erase(client);
}

}   // namespace service
