// The phone line of a call: between the modem and the far end it reached,
// each direction carries a byte in ten bit times at the call's speed,
// behind the bytes before it, as the two modems' own link does. The Hayes
// modem passes a byte on the moment it has it, so without this line a call
// runs at the serial port's speed alone. A far end that hangs up does so
// once its last bytes are through; a call that ends loses the bytes still
// on their way.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "hayes/far_end.h"

namespace hayes {

class PhoneLine : public FarEnd {
 public:
  // farEnd answers at the end of the line; speed is the call's, in bit/s.
  PhoneLine(std::shared_ptr<FarEnd> farEnd, uint32_t speed);

  // The far end is reached as it would be without the line.
  void Dialled(uint64_t now) override { farEnd_->Dialled(now); }
  Pickup Reached(uint64_t now) override { return farEnd_->Reached(now); }
  void Cancel(uint64_t now) override { farEnd_->Cancel(now); }
  void Answer(FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Ended(uint64_t now) override;
  void Advance(uint64_t now) override;
  uint64_t NextEvent() const override;

 private:
  struct Wire {
    struct Byte {
      uint64_t arrival;   // ns
      uint8_t value;
    };
    std::deque<Byte> bytes;
    uint64_t freeAt = 0;   // ns at which the last byte sent has arrived
  };
  // The far end's side of the call.
  class Link : public FarEndLink {
   public:
    explicit Link(PhoneLine &line) : line_(line) {}
    void Send(std::string_view bytes) override;
    void HangUp() override;

   private:
    PhoneLine &line_;
  };

  void Put(Wire &wire, uint8_t byte, uint64_t now);
  void Drop();

  std::shared_ptr<FarEnd> farEnd_;
  uint64_t byteNs_;
  Link link_{*this};
  FarEndLink *modem_ = nullptr;   // during a call
  uint64_t now_ = 0;
  Wire toFarEnd_, toModem_;
  bool hangUp_ = false;   // the far end hung up; its last bytes are still on their way
};

}   // namespace hayes
