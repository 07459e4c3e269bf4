// The phone line: two wires on the modem's clock, in nanoseconds so that a
// byte's time at 14400 bit/s does not round away; the far end and the modem
// are called at whole milliseconds, when a byte has arrived.
#include "hayes/phone_line.h"

#include <algorithm>
#include <string>

namespace hayes {
namespace {

constexpr uint64_t kNsPerMs = 1000000;

uint64_t CeilMs(uint64_t ns) { return (ns + kNsPerMs - 1) / kNsPerMs; }

}   // namespace

PhoneLine::PhoneLine(std::shared_ptr<FarEnd> farEnd, uint32_t speed)
    : farEnd_(std::move(farEnd)), byteNs_(10ull * 1000000000ull / std::max<uint32_t>(speed, 1)) {}

void PhoneLine::Put(Wire &wire, uint8_t byte, uint64_t now) {
  wire.freeAt = std::max(wire.freeAt, now * kNsPerMs) + byteNs_;
  wire.bytes.push_back({wire.freeAt, byte});
}

void PhoneLine::Drop() {
  toFarEnd_ = {};
  toModem_ = {};
  hangUp_ = false;
  modem_ = nullptr;
}

void PhoneLine::Answer(FarEndLink &link, uint64_t now) {
  Drop();
  modem_ = &link;
  now_ = std::max(now_, now);
  farEnd_->Answer(link_, now);
}

void PhoneLine::Receive(uint8_t byte, uint64_t now) {
  Advance(now);
  if (modem_) Put(toFarEnd_, byte, now_);
}

void PhoneLine::Ended(uint64_t now) {
  Advance(now);
  Drop();
  farEnd_->Ended(now_);
}

void PhoneLine::Advance(uint64_t now) {
  now_ = std::max(now_, now);
  const uint64_t ns = now_ * kNsPerMs;
  while (!toFarEnd_.bytes.empty() && toFarEnd_.bytes.front().arrival <= ns) {
    uint8_t byte = toFarEnd_.bytes.front().value;
    toFarEnd_.bytes.pop_front();
    farEnd_->Receive(byte, now_);
  }
  farEnd_->Advance(now_);
  std::string out;
  while (!toModem_.bytes.empty() && toModem_.bytes.front().arrival <= ns) {
    out += static_cast<char>(toModem_.bytes.front().value);
    toModem_.bytes.pop_front();
  }
  FarEndLink *modem = modem_;
  if (modem && !out.empty()) modem->Send(out);
  if (modem && hangUp_ && toModem_.bytes.empty()) {
    Drop();
    modem->HangUp();
  }
}

uint64_t PhoneLine::NextEvent() const {
  uint64_t next = farEnd_->NextEvent();
  if (!toFarEnd_.bytes.empty()) next = std::min(next, CeilMs(toFarEnd_.bytes.front().arrival));
  if (!toModem_.bytes.empty()) next = std::min(next, CeilMs(toModem_.bytes.front().arrival));
  return next;
}

void PhoneLine::Link::Send(std::string_view bytes) {
  if (!line_.modem_) return;
  for (char c : bytes) line_.Put(line_.toModem_, static_cast<uint8_t>(c), line_.now_);
}

void PhoneLine::Link::HangUp() {
  FarEndLink *modem = line_.modem_;
  if (!modem) return;
  if (!line_.toModem_.bytes.empty()) {
    line_.hangUp_ = true;
    return;
  }
  line_.Drop();
  modem->HangUp();
}

}   // namespace hayes
