// The modem's phone book: the busy and silent numbers, the service in the
// process at its number, and the numbers that lead across the network, each
// a far end of the line's own since each takes one call; a call's bytes
// cross a phone line at the connect speed unless pacing is off. A number
// across the network is the library's own far end over the network seam,
// watched here for the log.
#include "phone_book.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "log.h"
#include "phone_line.h"
#include "platform/posix/network_descriptor.h"

RemoteFarEnd::RemoteFarEnd(sim::BookEntry entry, sim::Fingerprint print)
    : host_(entry.host),
      net_(std::move(entry), print, [this](const std::string &why) {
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
sim::Pickup RemoteFarEnd::Reached(uint64_t now) {
  char why[256];
  if (!connected_ && net_.Connected() && Network().Poll(net_.Connection(), why, sizeof why) == NetState::kOpen) {
    connected_ = true;
    Tell(News::kConnected);
  }
  sim::Pickup pickup = net_.Reached(now);
  if (pickup == sim::Pickup::kBusy && !busy_) {
    busy_ = true;
    Tell(News::kBusy);
  }
  return pickup;
}

void RemoteFarEnd::Answer(sim::FarEndLink &link, uint64_t now) {
  modem_ = &link;
  net_.Answer(link_, now);
}

void RemoteFarEnd::Ended(uint64_t now) {
  modem_ = nullptr;
  net_.Ended(now);
  Tell(News::kEnded);
}

void RemoteFarEnd::Link::HangUp() {
  sim::FarEndLink *modem = remote_.modem_;
  remote_.modem_ = nullptr;
  remote_.Tell(News::kHungUp);
  if (modem) modem->HangUp();
}

void RemoteFarEnd::Tell(News news, const std::string &detail) {
  if (news_) news_(news, detail);
}

namespace {

// What a far end across the network did, on the log.
void RemoteNews(Line &line, const Remote &remote, RemoteFarEnd::News news, const std::string &detail,
                const std::function<void()> &callEnded) {
  LogProgress(line);   // the dial first
  using News = RemoteFarEnd::News;
  switch (news) {
    case News::kConnected: Log(line, "%s: connected", remote.address.c_str()); break;
    case News::kBusy: Log(line, "%s: busy", remote.address.c_str()); break;
    case News::kUnreachable: Log(line, "%s: unreachable: %s", remote.address.c_str(), detail.c_str()); break;
    case News::kHungUp:
    case News::kEnded:
      Log(line, "%s: call ended%s", remote.address.c_str(), news == News::kHungUp ? ", the far end hung up" : "");
      callEnded();
      break;
  }
}

}  // namespace

void FillPhoneBook(Line &line, const LineOptions &o, std::function<void()> callEnded) {
  auto &book = line.modem->PhoneBook();
  for (const std::string &n : o.busy) book[sim::DialDigits(n)] = sim::Busy();
  for (const std::string &n : o.noAnswer) book[sim::DialDigits(n)] = sim::NoAnswer();
  auto answer = [&](std::shared_ptr<sim::FarEnd> farEnd) {
    if (o.pacing) farEnd = std::make_shared<sim::PhoneLine>(std::move(farEnd), o.connectSpeed);
    return sim::Answer(std::move(farEnd), o.connectSpeed, o.answerAfter);
  };
  book[sim::DialDigits(o.phone)] = answer(line.service);
  for (const LineRemote &r : o.remotes) {
    std::string number = sim::DialDigits(r.number);
    line.remotes.erase(std::remove_if(line.remotes.begin(), line.remotes.end(),
                                      [&](const Remote &other) { return other.number == number; }),
                       line.remotes.end());
    const sim::BookEntry &to = r.to;
    std::string address = to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host;
    line.remotes.push_back({number, (to.tls ? "tls:" : "") + address + ":" + std::to_string(to.port),
                            std::make_shared<RemoteFarEnd>(to, o.fingerprint)});
    book[number] = answer(line.remotes.back().farEnd);
  }
  Line *l = &line;
  for (size_t i = 0; i < line.remotes.size(); ++i)
    line.remotes[i].farEnd->OnNews([l, i, callEnded](RemoteFarEnd::News news, const std::string &detail) {
      RemoteNews(*l, l->remotes[i], news, detail, callEnded);
    });
}
