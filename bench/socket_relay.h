// A TCP path of a benchmark's own to a server on a Unix socket: a relay
// listening on 127.0.0.1 that forwards each connection's bytes both ways,
// on a thread of its own. Held, it forwards nothing, accepts nothing and
// closes nothing: what comes waits in the sockets' buffers until it is let
// go, as behind a network that stopped without a word.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class SocketRelay {
 public:
  SocketRelay() = default;
  SocketRelay(const SocketRelay &) = delete;
  SocketRelay &operator=(const SocketRelay &) = delete;
  ~SocketRelay();   // stops the thread and closes every connection

  // Listens on a free port of 127.0.0.1, each connection forwarded to the
  // socket at path; false with the reason in *why.
  bool Start(const std::string &path, std::string *why);
  uint16_t port() const { return port_; }
  void Hold() { held_ = true; }
  void Release() { held_ = false; }

 private:
  void Run();

  std::string path_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> held_{false}, stopping_{false};
  std::thread thread_;
};

}   // namespace bench
