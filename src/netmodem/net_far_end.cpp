// The far end across the network seam: the connection started at the dial,
// watched while the number rings, then the bytes of the call both ways.
#include "netmodem/net_far_end.h"

#include <algorithm>

#include "wire/protocol.h"

namespace netmodem {
namespace {

constexpr uint32_t kWhyRoom = 256;

bool StartsWith(const std::string &heard, const char *word) { return heard.rfind(word, 0) == 0; }

}   // namespace

NetFarEnd::NetFarEnd(BookEntry entry, Fingerprint print, Report report)
    : entry_(std::move(entry)), print_(print), report_(std::move(report)) {}

NetFarEnd::~NetFarEnd() { Close(); }

void NetFarEnd::Dialled(uint64_t) {
  Close();
  early_.clear();
  opened_ = false;
  if (entry_.host.empty()) {
    Fail(NetFailure::kUnreachable, "the number is not in KORVELLIB.INI");
    return;
  }
  // A pin that cannot be read never means "no pin".
  if (entry_.tls && print_.kind == Fingerprint::kInvalid) {
    Fail(NetFailure::kUnreachable, "the Fingerprint of KORVELLIB.INI is not 32 hex pairs");
    return;
  }
  NetTarget target{entry_.host.c_str(), entry_.port, entry_.tls,
                   entry_.tls && print_.kind == Fingerprint::kValid ? print_.bytes : nullptr};
  char why[kWhyRoom] = "";
  connection_ = Network().Connect(&target, why, sizeof why);
  if (connection_ == kNoConnection) {
    Fail(NetFailure::kUnreachable, why);
    return;
  }
  stage_ = Stage::kReaching;
}

// Once answered, the call stays answered however often the modem asks: the
// READY that said so is gone from what was heard.
hayes::Pickup NetFarEnd::Reached(uint64_t now) {
  if (stage_ == Stage::kAnswered) return hayes::Pickup::kAnswered;
  if (stage_ == Stage::kBusy) return hayes::Pickup::kBusy;
  if (stage_ != Stage::kReaching) return hayes::Pickup::kUnreachable;
  char why[kWhyRoom] = "";
  switch (Network().Poll(connection_, why, sizeof why)) {
    case NetState::kReaching: return hayes::Pickup::kRinging;
    case NetState::kFailed: Fail(Network().Failure(connection_), why); return hayes::Pickup::kUnreachable;
    case NetState::kOpen:
    case NetState::kClosed: break;
  }
  if (!opened_) {
    opened_ = true;
    openedAt_ = now;
  }
  int32_t n = ReadInto(&early_, kEarlyRoom - early_.size());
  if (StartsWith(early_, kBusyWord)) {
    Close();
    stage_ = Stage::kBusy;
    return hayes::Pickup::kBusy;
  }
  if (n < 0) {
    Fail(NetFailure::kUnreachable, "the service closed the connection");
    return hayes::Pickup::kUnreachable;
  }
  if (StartsWith(early_, kReadyWord)) {
    early_.erase(0, sizeof kReadyWord - 1);
    stage_ = Stage::kAnswered;
    return hayes::Pickup::kAnswered;
  }
  // A service that greets no caller, or one whose first words are neither,
  // is taken once it had the time to say BUSY.
  bool undecided = early_.empty() || MayBeAFirstWord(early_);
  if (undecided && now - openedAt_ < kGreetingWaitMs) return hayes::Pickup::kRinging;
  stage_ = Stage::kAnswered;
  return hayes::Pickup::kAnswered;
}

void NetFarEnd::Cancel(uint64_t) {
  Close();
  stage_ = Stage::kIdle;
}

void NetFarEnd::Answer(hayes::FarEndLink &link, uint64_t) {
  link_ = &link;
  std::string early;
  early.swap(early_);
  if (!early.empty()) link.Send(early);
}

// The modem hands the computer's bytes over one by one or those of one
// moment together: a line (the login, a block) goes out as one write once
// its line feed ends it, other bytes together with those of their moment at
// the next, never one packet a byte.
void NetFarEnd::Receive(uint8_t byte, uint64_t now) {
  if (!link_) return;
  out_ += static_cast<char>(byte);
  lastByteAt_ = now;
  if (byte == '\n') SendWaiting();   // a connection gone is Advance's to find
}

void NetFarEnd::Receive(std::string_view bytes, uint64_t now) {
  if (!link_ || bytes.empty()) return;
  size_t lineEnd = bytes.rfind('\n');
  if (lineEnd != std::string_view::npos) {
    out_.append(bytes.substr(0, lineEnd + 1));
    SendWaiting();
    bytes.remove_prefix(lineEnd + 1);
  }
  out_.append(bytes);
  lastByteAt_ = now;
}

uint64_t NetFarEnd::NextEvent() const { return link_ && !out_.empty() ? lastByteAt_ + 1 : hayes::kNever; }

void NetFarEnd::Ended(uint64_t) {
  link_ = nullptr;
  Close();
  stage_ = Stage::kIdle;
}

// Online: what waits goes out as far as the connection takes it, what came
// goes to the modem, and a connection that is gone is the far end's hang-up.
void NetFarEnd::Advance(uint64_t now) {
  if (!link_) return;
  bool gone = now > lastByteAt_ && !SendWaiting();
  // What one look takes is bounded, so that a service that floods the
  // connection holds neither the library's time nor its memory.
  if (!gone) {
    std::string heard;
    int32_t n = ReadInto(&heard, kReadPerLook);
    if (!heard.empty()) link_->Send(heard);
    if (n >= 0 || !link_) return;
  }
  // Forgets the call before telling the modem, which does not call Ended for
  // a hang-up of the far end's own.
  hayes::FarEndLink *link = link_;
  link_ = nullptr;
  Close();
  stage_ = Stage::kIdle;
  link->HangUp();
}

// What waits goes out as far as the connection takes it; false once the
// connection is gone.
bool NetFarEnd::SendWaiting() {
  while (!out_.empty()) {
    int32_t n = Network().Send(connection_, out_.data(), static_cast<uint32_t>(out_.size()));
    if (n <= 0) return n == 0;
    out_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Appends up to room bytes of the connection's to text. Answers what the
// last receive answered: -1 once the connection is gone.
int32_t NetFarEnd::ReadInto(std::string *text, size_t room) {
  char buffer[1024];
  int32_t n = 0;
  while (room > 0) {
    n = Network().Receive(connection_, buffer, static_cast<uint32_t>(std::min(room, sizeof buffer)));
    if (n <= 0) break;
    text->append(buffer, static_cast<size_t>(n));
    room -= static_cast<size_t>(n);
  }
  return n;
}

void NetFarEnd::Fail(NetFailure failure, const std::string &why) {
  Close();
  stage_ = Stage::kUnreachable;
  if (report_) report_(failure, entry_.host.empty() ? why : entry_.host + ": " + why);
}

void NetFarEnd::Close() {
  if (connection_ != kNoConnection) Network().Close(connection_);
  connection_ = kNoConnection;
  out_.clear();
}

}   // namespace netmodem
