// A caller of the registration service. The blocks are made by the
// library's own encoder, whose pack buffer is one for the process, so the
// texts are made up front under a lock and calls over sockets of their own
// may then run on threads. Calls over the network seam, whose backend keeps
// its connections in module state, run on one thread.
#include "service/net/service_client.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/posix/monotonic.h"
#include "platform/posix/network_descriptor.h"
#include "service/net/service_server.h"
#include "service/registration_service.h"
#include "wire/decode.h"
#include "wire/encode.h"
#include "wire/login_text.h"
#include "wire/protocol.h"

namespace service {

namespace {

// The text that a printf format makes of its arguments, however long.
template <typename... Args>
std::string Formatted(const char *format, Args... args) {
  std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, args...)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

}   // namespace

std::vector<std::string> CallTexts(const std::string &customer, const std::string &card, int blocksize, int packing) {
  static std::mutex encoder;
  std::lock_guard<std::mutex> hold(encoder);
  // The login of protocol 2, as the library's version 1.6 writes it.
  std::string line =
      Formatted(kLoginLineFormat, customer.c_str(), kProtocolMark, 2, kBlockSizeMark, blocksize, kVersionMark, "1.6");
  std::string crc = CrcText(line, false);
  std::vector<std::string> texts = {Formatted(kLoginTextFormat, line.c_str(), crc.c_str())};

  PackBufferAlloc(blocksize);
  size_t most = static_cast<size_t>(BlockCapacity(blocksize, packing));
  std::vector<uint8_t> block(2 * static_cast<size_t>(blocksize) + 2);
  for (size_t at = 0;;) {
    size_t data = std::min(most, card.size() - at), length = data;
    std::memcpy(block.data(), card.data() + at, data);
    at += data;
    std::string key = crc;
    EncodeBlock(block.data(), &length, key.data(), packing);
    texts.emplace_back(reinterpret_cast<const char *>(block.data()), length);
    if (data < most) break;   // a short block, or the end block after a full one, ends the card
  }
  PackBufferFree();
  return texts;
}

int DialService(const std::string &host, uint16_t port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

namespace {

// The bytes of a call both ways, over a socket of its own or the network
// seam: Send takes all of text or fails, Hear adds what arrives within
// waitMs and is false once the line is gone or nothing came; SendFailure
// says why the last Send failed.
struct Channel {
  virtual bool Send(const std::string &text) = 0;
  virtual bool Hear(uint32_t waitMs, std::string *heard) = 0;
  virtual std::string SendFailure() = 0;

 protected:
  ~Channel() = default;
};

struct SocketChannel final : Channel {
  explicit SocketChannel(int fd) : fd(fd) {}
  bool Send(const std::string &text) override {
    ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    sendError = sent < 0 ? errno : 0;
    return sent == static_cast<ssize_t>(text.size());
  }
  bool Hear(uint32_t waitMs, std::string *heard) override {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, static_cast<int>(waitMs))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    heard->append(buffer, static_cast<size_t>(n));
    return true;
  }
  std::string SendFailure() override {
    return sendError ? std::string("send: ") + std::strerror(sendError) : "send: only part of the text was taken";
  }
  int fd;
  int sendError = 0;
};

// Sleeps until the connection's socket has news or the clock (NowMs) reaches
// deadline; while its name is looked up it has none, and a short nap stands
// in.
void AwaitConnectionUntil(NetConnection c, uint64_t deadline) {
  uint64_t now = NowMs();
  if (now >= deadline) return;
  int wait = static_cast<int>(std::min<uint64_t>(deadline - now, 60000));
  pollfd p{-1, 0, 0};
  p.fd = NetDescriptor(c, &p.events);
  if (p.fd < 0) wait = std::min(wait, 10);
  poll(p.fd < 0 ? nullptr : &p, p.fd < 0 ? 0 : 1, wait);
}

struct SeamChannel final : Channel {
  explicit SeamChannel(NetConnection c) : c(c) {}
  bool Send(const std::string &text) override {
    for (size_t at = 0; at < text.size();) {
      int32_t n = Network().Send(c, text.data() + at, static_cast<uint32_t>(text.size() - at));
      if (n < 0) return false;
      at += static_cast<size_t>(n);
      if (n == 0) AwaitConnectionUntil(c, NowMs() + 1000);
    }
    return true;
  }
  bool Hear(uint32_t waitMs, std::string *heard) override {
    char buffer[256];
    for (uint64_t deadline = NowMs() + waitMs;;) {
      int32_t n = Network().Receive(c, buffer, sizeof buffer);
      if (n < 0) return false;
      if (n > 0) {
        heard->append(buffer, static_cast<size_t>(n));
        return true;
      }
      if (NowMs() >= deadline) return false;
      AwaitConnectionUntil(c, deadline);
    }
  }
  // The connection's own reason: a TLS session's failure sets no errno.
  std::string SendFailure() override {
    char why[256] = "";
    Network().Poll(c, why, sizeof why);
    return std::string("send: ") + (why[0] ? why : "the connection is closed");
  }
  NetConnection c;
};

// Sends text and waits for its answer: 0 taken, 1 refused (NAK or garbled),
// 2 busy, -1 the line is gone or silent.
int Ask(Channel &channel, const std::string &text, bool login, uint32_t waitMs, std::string *why) {
  std::string heard;
  if (!channel.Send(text)) {
    // A refusal may already be waiting to be read.
    std::string failure = channel.SendFailure();
    channel.Hear(0, &heard);
    if (heard.rfind(kBusyWord, 0) == 0) return 2;
    *why = failure;
    return -1;
  }
  while (channel.Hear(waitMs, &heard)) {
    if (heard.rfind(kBusyWord, 0) == 0) return 2;
    if (!login) return heard[0] == kAck ? 0 : 1;
    if (heard.find(kLoginOk) != std::string::npos) return 0;
    // A NAK, or as many bytes as the answer has and not it: garbled.
    if (heard.find(kNak) != std::string::npos || heard.size() >= sizeof kLoginOk - 1) return 1;
  }
  *why = heard.empty() ? "no answer" : "no answer after \"" + heard + "\"";
  return -1;
}

// The service speaks first: busy, or not (it took the call, or it greets no
// caller and had the time to say BUSY).
bool HearsBusy(Channel &channel) {
  std::string heard;
  while (MayBeAFirstWord(heard) && channel.Hear(kGreetingWaitMs, &heard)) {
  }
  return heard.rfind(kBusyWord, 0) == 0;
}

int Converse(Channel &channel, const std::vector<std::string> &texts, uint32_t waitMs, std::string *why) {
  if (HearsBusy(channel)) return 1;
  int rc = 0;
  for (size_t i = 0; i < texts.size() && rc == 0; ++i) {
    int answer = 1;
    for (int tries = 0; tries < 5 && answer == 1; ++tries) answer = Ask(channel, texts[i], i == 0, waitMs, why);
    if (answer == 2)
      rc = 1;
    else if (answer == 1)
      *why = "text " + std::to_string(i) + " refused five times";
    if (answer != 0 && answer != 2) rc = -1;
  }
  return rc;
}

std::string Named(const std::string &host, uint16_t port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}   // namespace

int PlaceCall(const std::string &host, uint16_t port, const std::vector<std::string> &texts, uint32_t waitMs,
              std::string *why) {
  int fd = DialService(host, port);
  if (fd < 0) {
    *why = host + ":" + std::to_string(port) + ": no connection";
    return -1;
  }
  SocketChannel channel(fd);
  int rc = Converse(channel, texts, waitMs, why);
  close(fd);
  return rc;
}

int PlaceCall(const NetTarget &target, const std::vector<std::string> &texts, uint32_t waitMs, std::string *why) {
  char reason[256] = "";
  NetConnection c = Network().Connect(&target, reason, sizeof reason);
  NetState state = c == kNoConnection ? NetState::kFailed : NetState::kReaching;
  for (uint64_t deadline = NowMs() + waitMs; state == NetState::kReaching;) {
    state = Network().Poll(c, reason, sizeof reason);
    if (state != NetState::kReaching) break;
    if (NowMs() >= deadline) {
      std::snprintf(reason, sizeof reason, "not reached within %u ms", static_cast<unsigned>(waitMs));
      state = NetState::kFailed;
      break;
    }
    AwaitConnectionUntil(c, deadline);
  }
  int rc = -1;
  if (state == NetState::kFailed) {
    *why = Named(target.host, target.port) + ": " + reason;
  } else {
    SeamChannel channel(c);
    rc = Converse(channel, texts, waitMs, why);
  }
  if (c != kNoConnection) Network().Close(c);
  return rc;
}

}   // namespace service
