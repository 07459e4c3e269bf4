// A far end across the network: the number leads to host:port over TCP, as
// a registration service (korvel-service) listens for its calls. The dial
// starts a connect that does not block; the far end has answered once it
// is connected and has not said BUSY, the word a service with every line
// taken sends before it closes. Online, the computer's bytes go to the
// socket and the socket's bytes to the modem; the socket's end is the far
// end hanging up. It keeps no clock and never blocks: the caller polls
// Descriptor for Events and calls Pump when it is ready. Native build only.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "far_end.h"

namespace sim {

class NetworkFarEnd : public FarEnd {
 public:
  enum class News { kConnected, kBusy, kUnreachable, kHungUp, kEnded };

  NetworkFarEnd(std::string host, uint16_t port);
  ~NetworkFarEnd() override;
  NetworkFarEnd(const NetworkFarEnd &) = delete;
  NetworkFarEnd &operator=(const NetworkFarEnd &) = delete;

  // What happened, for a log: kUnreachable carries the reason.
  void OnNews(std::function<void(News, const std::string &)> news) { news_ = std::move(news); }

  // The socket while there is one, or -1, and what to poll it for.
  int Descriptor() const { return fd_; }
  short Events() const;
  // The socket is ready: finishes the connect, sends what waits, reads.
  void Pump(uint64_t now);

  void Dialled(uint64_t now) override;
  Pickup Reached(uint64_t now) override;
  void Cancel(uint64_t now) override;
  void Answer(FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Ended(uint64_t now) override;

 private:
  enum class Stage { kIdle, kConnecting, kConnected, kBusy, kUnreachable };

  bool Connect();   // to the next address; false when none is left
  void Fail(const std::string &why);
  void Close();
  void Tell(News news, const std::string &detail = "");

  std::string host_;
  uint16_t port_;
  std::function<void(News, const std::string &)> news_;
  Stage stage_ = Stage::kIdle;
  int fd_ = -1;
  std::vector<sockaddr_storage> addresses_;   // still to try, for a name of several
  std::string why_;                            // the last connect's failure
  std::string early_;                          // heard before the call was answered
  std::string out_;                            // for the socket, once it takes more
  FarEndLink *link_ = nullptr;                 // during the call
};

}  // namespace sim
