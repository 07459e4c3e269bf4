// A number of korvel-line's phone book that leads across the network: the
// library's far end over the network seam (plain TCP or TLS, verified by a
// pin or by the roots and the host name), with what befalls the dial and
// the call told for the log, and the connection's socket for the loop to
// poll while a call is online. While the number rings the modem looks at
// the far end on its own schedule, so the socket is not polled then.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "netmodem/net_far_end.h"

class RemoteFarEnd : public hayes::FarEnd {
 public:
  enum class News { kConnected, kBusy, kUnreachable, kHungUp, kEnded };
  using Listener = std::function<void(News, const std::string &detail)>;

  RemoteFarEnd(netmodem::BookEntry entry, netmodem::Fingerprint print);
  RemoteFarEnd(const RemoteFarEnd &) = delete;
  RemoteFarEnd &operator=(const RemoteFarEnd &) = delete;

  // What happened, for a log: kUnreachable carries the reason.
  void OnNews(Listener news) { news_ = std::move(news); }

  // The socket while a call is online, or -1, and what to poll it for.
  int Descriptor(short *events) const;

  void Dialled(uint64_t now) override;
  hayes::Pickup Reached(uint64_t now) override;
  void Cancel(uint64_t now) override { net_.Cancel(now); }
  void Answer(hayes::FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override { net_.Receive(byte, now); }
  void Ended(uint64_t now) override;
  void Advance(uint64_t now) override { net_.Advance(now); }
  uint64_t NextEvent() const override { return net_.NextEvent(); }

 private:
  // The modem's link as the far end uses it: a hang-up of the far end's own
  // is told before the modem hears it.
  class Link : public hayes::FarEndLink {
   public:
    explicit Link(RemoteFarEnd &remote) : remote_(remote) {}
    void Send(std::string_view bytes) override { remote_.modem_->Send(bytes); }
    void HangUp() override;

   private:
    RemoteFarEnd &remote_;
  };

  void Tell(News news, const std::string &detail = "");

  std::string host_;
  netmodem::NetFarEnd net_;
  Listener news_;
  Link link_{*this};
  hayes::FarEndLink *modem_ = nullptr;      // during a call
  bool connected_ = false, busy_ = false;   // told for this dial
};
