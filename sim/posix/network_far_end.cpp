// The far end across the network: a non-blocking TCP connect at the dial,
// trying each address of the host in turn, then the bytes of the call both
// ways. Bytes that come before the call is answered are kept: BUSY among
// them makes the number busy, anything else is the far end's first words.
#include "network_far_end.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "service_server.h"

namespace sim {
namespace {

// Whether what came so far may still grow into the BUSY word.
bool MayBeBusy(const std::string &heard) {
  return heard.size() < sizeof kBusy - 1 && std::string(kBusy).compare(0, heard.size(), heard) == 0;
}

}  // namespace

NetworkFarEnd::NetworkFarEnd(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

NetworkFarEnd::~NetworkFarEnd() { Close(); }

short NetworkFarEnd::Events() const {
  if (stage_ == Stage::kConnecting) return POLLOUT;
  return static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
}

void NetworkFarEnd::Dialled(uint64_t) {
  Close();
  early_.clear();
  why_.clear();
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int rc = getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found);
  if (rc != 0) {
    Fail(host_ + ": " + gai_strerror(rc));
    return;
  }
  for (addrinfo *a = found; a; a = a->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    addresses_.push_back(address);
  }
  freeaddrinfo(found);
  stage_ = Stage::kConnecting;
  if (!Connect()) Fail(why_);
}

bool NetworkFarEnd::Connect() {
  while (!addresses_.empty()) {
    sockaddr_storage address = addresses_.front();
    addresses_.erase(addresses_.begin());
    socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    fd_ = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      why_ = std::string("a socket: ") + std::strerror(errno);
      continue;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
      stage_ = Stage::kConnected;
      Tell(News::kConnected);
      return true;
    }
    if (errno == EINPROGRESS) return true;
    why_ = std::strerror(errno);
    close(fd_);
    fd_ = -1;
  }
  return false;
}

void NetworkFarEnd::Fail(const std::string &why) {
  Close();
  stage_ = Stage::kUnreachable;
  Tell(News::kUnreachable, why);
}

void NetworkFarEnd::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  out_.clear();
  addresses_.clear();
}

void NetworkFarEnd::Tell(News news, const std::string &detail) {
  if (news_) news_(news, detail);
}

void NetworkFarEnd::Pump(uint64_t) {
  if (stage_ == Stage::kConnecting) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) return;   // still on its way
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
      why_ = std::strerror(error);
      close(fd_);
      fd_ = -1;
      if (!Connect()) Fail(why_);
      return;
    }
    stage_ = Stage::kConnected;
    Tell(News::kConnected);
  }
  if (stage_ != Stage::kConnected) return;

  std::string gone;   // why the connection ended, when it did
  while (!out_.empty()) {
    ssize_t n = send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) out_.erase(0, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    else {
      gone = std::strerror(errno);
      break;
    }
  }
  char buffer[4096];
  while (gone.empty()) {
    ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      gone = n == 0 ? "the far end closed the connection" : std::strerror(errno);
      break;
    }
    if (link_) {
      link_->Send(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    early_.append(buffer, static_cast<size_t>(n));
    if (early_.compare(0, sizeof kBusy - 1, kBusy) == 0) {
      Close();
      stage_ = Stage::kBusy;
      Tell(News::kBusy);
      return;
    }
  }
  if (!link_) {
    Fail(gone);
    return;
  }
  // Forgets the call before telling the modem, which does not call Ended for
  // a hang-up of the far end's own.
  FarEndLink *link = link_;
  link_ = nullptr;
  Close();
  stage_ = Stage::kIdle;
  Tell(News::kHungUp, gone);
  link->HangUp();
}

Pickup NetworkFarEnd::Reached(uint64_t) {
  switch (stage_) {
    case Stage::kConnecting: return Pickup::kRinging;
    case Stage::kConnected: return early_.empty() || !MayBeBusy(early_) ? Pickup::kAnswered : Pickup::kRinging;
    case Stage::kBusy: return Pickup::kBusy;
    case Stage::kIdle:
    case Stage::kUnreachable: break;
  }
  return Pickup::kUnreachable;
}

void NetworkFarEnd::Cancel(uint64_t) {
  Close();
  stage_ = Stage::kIdle;
}

void NetworkFarEnd::Answer(FarEndLink &link, uint64_t) {
  link_ = &link;
  std::string early;
  early.swap(early_);
  if (!early.empty()) link.Send(early);
}

void NetworkFarEnd::Receive(uint8_t byte, uint64_t) {
  if (link_) out_ += static_cast<char>(byte);
}

void NetworkFarEnd::Ended(uint64_t) {
  link_ = nullptr;
  Close();
  stage_ = Stage::kIdle;
  Tell(News::kEnded);
}

}  // namespace sim
