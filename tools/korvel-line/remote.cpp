// korvel-line's far end across the network: the library's own, with what
// befalls the dial and the call told for the log.
#include "tools/korvel-line/remote.h"

#include <poll.h>

#include <utility>

#include "platform/posix/network_descriptor.h"

RemoteFarEnd::RemoteFarEnd(netmodem::BookEntry entry, netmodem::Fingerprint print)
    : host_(entry.host), net_(std::move(entry), print, [this](NetFailure, const std::string &why) {
        // The far end names its host first; the log names the whole address.
        const std::string named = host_ + ": ";
        Tell(News::kUnreachable, why.compare(0, named.size(), named) == 0 ? why.substr(named.size()) : why);
      }) {}

int RemoteFarEnd::Descriptor(short *events) const {
  if (!modem_) return -1;
  int fd = NetDescriptor(net_.Connection(), events);
  if (net_.Sending()) *events |= POLLOUT;
  return fd;
}

void RemoteFarEnd::Dialled(uint64_t now) {
  connected_ = busy_ = false;
  net_.Dialled(now);
}

// Looks at the connection first, so that a service that is reached and
// then says BUSY is told as both.
hayes::Pickup RemoteFarEnd::Reached(uint64_t now) {
  char why[256];
  if (!connected_ && net_.Connected() && Network().Poll(net_.Connection(), why, sizeof why) == NetState::kOpen) {
    connected_ = true;
    Tell(News::kConnected);
  }
  hayes::Pickup pickup = net_.Reached(now);
  if (pickup == hayes::Pickup::kBusy && !busy_) {
    busy_ = true;
    Tell(News::kBusy);
  }
  return pickup;
}

void RemoteFarEnd::Answer(hayes::FarEndLink &link, uint64_t now) {
  modem_ = &link;
  net_.Answer(link_, now);
}

void RemoteFarEnd::Ended(uint64_t now) {
  modem_ = nullptr;
  net_.Ended(now);
  Tell(News::kEnded);
}

void RemoteFarEnd::Link::HangUp() {
  hayes::FarEndLink *modem = remote_.modem_;
  remote_.modem_ = nullptr;
  remote_.Tell(News::kHungUp);
  if (modem) modem->HangUp();
}

void RemoteFarEnd::Tell(News news, const std::string &detail) {
  if (news_) news_(news, detail);
}
