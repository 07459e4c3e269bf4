// A Hayes modem, as the computer sees it over its serial line: command mode
// with AT command lines, echo and result codes (the interpreter of
// hayes_interpreter.h); dialing a phone book whose numbers lead to a far
// end, a busy line, no answer or no dial tone; online mode behind CONNECT,
// left by the "+++" escape, by DTR or by a lost carrier.
//
// The modem knows no clock. Every call carries the time in milliseconds (any
// monotonic scale that never goes back), the modem tells when it next wants
// to be called (NextEvent) and sends its bytes through the output function,
// so the simulated line runs it on the virtual clock, korvel-line runs it in
// real time on a pty, and the library's network modem (network_modem.h)
// runs it behind a COM port of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hayes/far_end.h"
#include "hayes/hayes_interpreter.h"
#include "hayes/hayes_settings.h"

namespace hayes {

// Where a number of the phone book leads.
struct PhoneEntry {
  enum Kind { kAnswer, kBusy, kNoAnswer, kNoDialTone };
  Kind kind = kNoAnswer;
  std::shared_ptr<FarEnd> farEnd;   // kAnswer: who answers; none is a line that stays silent
  uint32_t speed = 14400;           // kAnswer: the speed of the CONNECT line
  uint32_t after = 6000;            // kAnswer, kBusy: ms from the dial command to the outcome
};

PhoneEntry Answer(std::shared_ptr<FarEnd> farEnd, uint32_t speed = 14400, uint32_t after = 6000);
PhoneEntry Busy(uint32_t after = 4000);
PhoneEntry NoAnswer();
PhoneEntry NoDialTone();

// Whether a character of a dial string is dialled (a digit, * # or A-D, in
// either case); the rest (W , ; @ ! R, punctuation) only paces the dial.
bool IsDialDigit(char c);
// The digits of a number as the phone book keys it: "555-1234" dials "5551234".
std::string DialDigits(const std::string &number);

struct DialRecord {
  std::string dialled;   // the dial string as given, after D
  std::string number;    // its digits, the phone book's key
  char method;           // 'T' tone or 'P' pulse
  uint64_t at;
};

class HayesModem {
 public:
  enum class State {
    kCommand,   // no call; AT commands
    kDialing,   // off hook, waiting for the outcome of a dial command
    kOnline,    // in a call, passing data
    kEscaped,   // in a call, taking commands ("+++" or &D1)
  };

  explicit HayesModem(HayesConfig config = {});
  HayesModem(const HayesModem &) = delete;
  HayesModem &operator=(const HayesModem &) = delete;

  // Keyed by the dialled digits (0-9, *, #, A-D): "555-1234" dials "5551234".
  std::map<std::string, PhoneEntry> &PhoneBook() { return phoneBook_; }
  HayesConfig &Config() { return config_; }   // may change at any time
  // Where a number the phone book lacks is looked up, if anywhere: true with
  // its entry. The network modem's book is a file read at each dial.
  void OnLookUp(std::function<bool(const std::string &number, PhoneEntry *entry)> lookUp) {
    lookUp_ = std::move(lookUp);
  }

  // The bytes the modem sends to the computer.
  void OnOutput(std::function<void(uint8_t)> output) { output_ = std::move(output); }

  // From the computer: a byte sent at speed, which the modem reads only when
  // it answers at that speed and, unless &D0, while DTR is up; DTR; the
  // speed the computer now listens at, where what the modem sends is garbage
  // unless it answers at that speed.
  void Receive(uint8_t byte, uint32_t speed, uint64_t now);
  // Bytes sent together at one moment, as one write gives them.
  void Receive(std::string_view bytes, uint32_t speed, uint64_t now);
  void SetDtr(bool on, uint64_t now);
  void SetSpeed(uint32_t speed, uint64_t now);
  // From the phone line: the carrier is gone.
  void LoseCarrier(uint64_t now);
  // Time has passed; NextEvent says when it next must, or kNever.
  void Advance(uint64_t now);
  uint64_t NextEvent() const;

  State GetState() const { return state_; }
  const HayesSettings &Settings() const { return interpreter_.Settings(); }
  bool Answers(uint32_t speed) const;
  const std::vector<std::string> &Commands() const { return interpreter_.Commands(); }   // every line, "AT..."
  const std::vector<DialRecord> &Dials() const { return dials_; }

 private:
  class Link : public FarEndLink {
   public:
    explicit Link(HayesModem &modem) : modem_(modem) {}
    void Send(std::string_view bytes) override;
    void HangUp() override;

   private:
    HayesModem &modem_;
  };

  // The call as the command lines see it.
  class Call : public HayesCall {
   public:
    explicit Call(HayesModem &modem) : modem_(modem) {}
    bool Escaped() const override { return modem_.state_ == State::kEscaped; }
    void Dial(const std::string &dialString, bool commandMode) override { modem_.Dial(dialString, commandMode); }
    void Resume() override;
    void HangUp() override { modem_.EndCall(true); }

   private:
    HayesModem &modem_;
  };

  bool Listens() const;
  void Take(uint8_t byte, uint32_t speed);
  void CatchUp();
  void CountTowardsEscape(uint8_t byte);
  void OnlineByte(uint8_t byte);
  size_t OnlineRun(std::string_view bytes);
  void Dial(const std::string &dialString, bool commandMode);
  void DialOutcome();
  void Ring(Pickup pickup);
  void StopRinging();
  void Escape();
  void EndCall(bool tellFarEnd);
  void Emit(uint8_t byte);
  void EmitText(const std::string &text);
  void Report(HayesResult result) { interpreter_.Report(result, connectSpeed_); }
  uint64_t Guard() const { return uint64_t{Settings().s[12]} * 20; }

  HayesConfig config_;
  std::map<std::string, PhoneEntry> phoneBook_;
  std::function<void(uint8_t)> output_;
  std::function<bool(const std::string &, PhoneEntry *)> lookUp_;
  Link link_{*this};
  Call call_{*this};
  HayesInterpreter interpreter_{config_, call_, [this](const std::string &text) { EmitText(text); }};

  State state_ = State::kCommand;
  uint64_t now_ = 0;
  bool dtr_ = true;      // a line without modem lines (a pty) keeps DTR up
  uint32_t speed_ = 0;   // the computer's speed; 0 until told

  // Dialing: what will happen, and when. A number that answers rings until
  // ringEnd_ and its far end has answered, or no later than carrierEnd_
  // (S7); outcome_ kConnect means it still rings and outcomeAt_ is when
  // the modem looks again, at the latest: a far end not reached yet
  // (reaching_) is looked at whenever the modem is called.
  HayesResult outcome_ = HayesResult::kNoCarrier;
  uint64_t outcomeAt_ = kNever;
  bool reaching_ = false;
  PhoneEntry callee_;
  std::shared_ptr<FarEnd> dialled_;   // being reached; told when the dial comes to nothing
  uint64_t ringEnd_ = kNever, carrierEnd_ = kNever;

  // The call.
  std::shared_ptr<FarEnd> farEnd_;
  uint32_t connectSpeed_ = 0;
  uint64_t lastByteAt_ = 0;   // the computer's last byte, for the escape's guard times
  int pluses_ = 0;
  uint64_t escapeAt_ = kNever;

  std::vector<DialRecord> dials_;
};

}   // namespace hayes
