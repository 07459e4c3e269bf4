// The modem's phone book: the busy and silent numbers, the service in the
// process at its number (its calls stored and bounded as they come), and the
// numbers that lead across the network, each a far end of the line's own
// since each takes one call; a call's bytes cross a phone line at the
// connect speed unless pacing is off. A number across the network is a
// RemoteFarEnd, watched here for the log.
#include "tools/korvel-line/phone_book.h"

#include <algorithm>
#include <utility>

#include "hayes/phone_line.h"
#include "tools/korvel-line/call_store.h"
#include "tools/korvel-line/log.h"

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

}   // namespace

void FillPhoneBook(Line &line, const LineOptions &o, std::function<void()> callEnded) {
  auto &book = line.modem->PhoneBook();
  // A busy tone is heard within a few seconds, and no later than a number
  // that answers: a run told to answer fast is told busy fast too.
  for (const std::string &n : o.busy) book[hayes::DialDigits(n)] = hayes::Busy(std::min<uint32_t>(4000, o.answerAfter));
  for (const std::string &n : o.noAnswer) book[hayes::DialDigits(n)] = hayes::NoAnswer();
  auto paced = [&](std::shared_ptr<hayes::FarEnd> farEnd) -> std::shared_ptr<hayes::FarEnd> {
    if (o.pacing) return std::make_shared<hayes::PhoneLine>(std::move(farEnd), o.connectSpeed);
    return farEnd;
  };
  auto answer = [&](std::shared_ptr<hayes::FarEnd> farEnd) {
    return hayes::Answer(std::move(farEnd), o.connectSpeed, o.answerAfter);
  };
  book[hayes::DialDigits(o.phone)] = answer(std::make_shared<ServiceCall>(line, paced(line.service), o.maxCallBytes));
  for (const LineRemote &r : o.remotes) {
    std::string number = hayes::DialDigits(r.number);
    line.remotes.erase(std::remove_if(line.remotes.begin(), line.remotes.end(),
                                      [&](const Remote &other) { return other.number == number; }),
                       line.remotes.end());
    const netmodem::BookEntry &to = r.to;
    std::string address = to.host.find(':') != std::string::npos ? "[" + to.host + "]" : to.host;
    line.remotes.push_back({number, (to.tls ? "tls:" : "") + address + ":" + std::to_string(to.port),
                            std::make_shared<RemoteFarEnd>(to, o.fingerprint)});
    book[number] = answer(paced(line.remotes.back().farEnd));
  }
  Line *l = &line;
  for (size_t i = 0; i < line.remotes.size(); ++i)
    line.remotes[i].farEnd->OnNews([l, i, callEnded](RemoteFarEnd::News news, const std::string &detail) {
      RemoteNews(*l, l->remotes[i], news, detail, callEnded);
    });
}
