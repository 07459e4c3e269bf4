// The far end of a call: whatever answers the number the modem dialled. The
// modem hands it the bytes the computer sends while the call is online and
// gives it a link through which it answers and can hang up. Time is passed
// in with every call, in milliseconds on any monotonic scale, so the same far
// end runs on the virtual clock and in real time.
//
// A far end may first have to be reached, as one across a network is: the
// modem tells it of the dial, asks while the number rings whether it has
// answered, and calls the dial off when it is abandoned or comes to
// nothing. One that is always there keeps the defaults.
#pragma once
#include <cstdint>
#include <limits>
#include <string_view>

namespace hayes {

// "No event pending", as an answer of NextEvent.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// What the far end can do to the call it answered.
class FarEndLink {
 public:
  virtual void Send(std::string_view bytes) = 0;   // towards the computer
  virtual void HangUp() = 0;                       // the far end drops the call

 protected:
  ~FarEndLink() = default;
};

// Where a dialled far end stands while the number rings.
enum class Pickup {
  kAnswered,      // there, and takes the call once the ring time is over
  kRinging,       // not reached yet
  kBusy,          // every line of it is taken
  kUnreachable,   // cannot be reached: refused, or no way there
};

class FarEnd {
 public:
  virtual ~FarEnd() = default;
  // The modem dialled this far end's number: it starts to reach it.
  virtual void Dialled(uint64_t /*now*/) {}
  // How the dial stands by now.
  virtual Pickup Reached(uint64_t /*now*/) { return Pickup::kAnswered; }
  // The dial ended without a call: abandoned, or it came to nothing.
  virtual void Cancel(uint64_t /*now*/) {}
  // A call came through; link serves until the call ends.
  virtual void Answer(FarEndLink &link, uint64_t now) = 0;
  // A byte the computer sent, as the modem passed it on.
  virtual void Receive(uint8_t byte, uint64_t now) = 0;
  // Bytes the computer sent at one moment, passed on together.
  virtual void Receive(std::string_view bytes, uint64_t now) {
    for (char c : bytes) Receive(static_cast<uint8_t>(c), now);
  }
  // The call ended from the calling side or the line broke; not called when
  // the far end hung up itself.
  virtual void Ended(uint64_t /*now*/) {}
  // Time has passed: the far end does what has come due.
  virtual void Advance(uint64_t /*now*/) {}
  // When the far end next wants Advance, or kNever.
  virtual uint64_t NextEvent() const { return kNever; }
};

}   // namespace hayes
