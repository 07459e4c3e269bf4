// A Hayes modem, as the computer sees it over its serial line: command mode
// with AT command lines, echo and result codes; dialing a phone book whose
// numbers lead to a far end, a busy line, no answer or no dial tone; online
// mode behind CONNECT, left by the "+++" escape, by DTR or by a lost
// carrier.
//
// The modem knows no clock. Every call carries the time in milliseconds (any
// monotonic scale that never goes back), the modem tells when it next wants
// to be called (NextEvent) and sends its bytes through the output function,
// so the simulated line runs it on the virtual clock and a tool can run it
// in real time on a pty.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "far_end.h"

namespace sim {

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

// The modem as it was built: its DTE speeds, its line, and its faults.
struct HayesConfig {
  std::vector<uint32_t> speeds{1200, 2400, 9600, 19200, 38400};   // it answers at these only
  bool dialTone = true;        // the phone line gives a dial tone
  bool ignoreDtr = false;      // the factory setting is &D0 instead of &D2
  bool silent = false;         // never answers anything, not even an echo
  bool errorAlways = false;    // echoes, and answers ERROR to every command line
  bool ignoreEscape = false;   // "+++" is only ever data
  bool ignoreHangUp = false;   // H does nothing: no answer, and the call stays
  uint8_t echoMask = 0;        // every echoed byte is exclusive-or'ed with it: an echo of garbage
};

// The settings the commands change. &F brings back these values, Z the
// profile that &W stored (these too until then).
struct HayesSettings {
  bool echo = true;      // E
  bool verbal = true;    // V
  bool quiet = false;    // Q
  int results = 4;       // X: 0 CONNECT alone, 1 with speed, 2 and 4 wait for the dial tone,
                         //    2 to 4 report BUSY
  int speaker = 1;       // M
  int volume = 2;        // L
  int dtr = 2;           // &D: 0 ignored, 1 command mode, 2 hang up, 3 hang up and reset
  int dcd = 1;           // &C: remembered only
  char method = 'T';     // the last dial method, used by a D without T or P
  // Flow control, error correction, compression and the like, which a line
  // without modulation has no use for: remembered and shown by &V, keyed by
  // the command ("&K", "\N", "%C", "B", ...).
  std::map<std::string, int> options;
  int ifc[2] = {2, 2};                  // +IFC: flow control by the DTE, by the modem
  std::string carrier = "V34";          // +MS: modulation, automode, lowest and highest rates
  int automode = 1;
  int rates[4] = {300, 33600, 300, 33600};
  std::string stored;                   // &Z: the number that DS dials
  // S0 rings to answer, S2 escape character, S3 line end, S4 line feed, S5
  // backspace, S6 dial tone wait (s), S7 carrier wait (s), S8 comma pause
  // (s), S10 carrier loss delay and S12 escape guard time (1/50 s).
  uint8_t s[256] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
};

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

  // The bytes the modem sends to the computer.
  void OnOutput(std::function<void(uint8_t)> output) { output_ = std::move(output); }

  // From the computer: a byte sent at speed, which the modem reads only when
  // it answers at that speed and, unless &D0, while DTR is up; DTR; the
  // speed the computer now listens at, where what the modem sends is garbage
  // unless it answers at that speed.
  void Receive(uint8_t byte, uint32_t speed, uint64_t now);
  void SetDtr(bool on, uint64_t now);
  void SetSpeed(uint32_t speed, uint64_t now);
  // From the phone line: the carrier is gone.
  void LoseCarrier(uint64_t now);
  // Time has passed; NextEvent says when it next must, or kNever.
  void Advance(uint64_t now);
  uint64_t NextEvent() const;

  State GetState() const { return state_; }
  const HayesSettings &Settings() const { return settings_; }
  bool Answers(uint32_t speed) const;
  const std::vector<std::string> &Commands() const { return commands_; }   // every line, "AT..."
  const std::vector<DialRecord> &Dials() const { return dials_; }

 private:
  enum Result { kOk = 0, kConnect = 1, kNoCarrier = 3, kError = 4, kNoDialTone = 6, kBusy = 7 };   // V0 codes
  class Link : public FarEndLink {
   public:
    explicit Link(HayesModem &modem) : modem_(modem) {}
    void Send(std::string_view bytes) override;
    void HangUp() override;

   private:
    HayesModem &modem_;
  };

  HayesSettings Factory() const;
  void Reset();
  void CommandByte(uint8_t byte);
  void OnlineByte(uint8_t byte);
  void Execute(const std::string &line);
  bool Extended(const std::string &name, char form, const std::string &args);
  std::string Identify(int which) const;
  std::string Profile(const HayesSettings &settings) const;
  void Dial(const std::string &dialString);
  void DialOutcome();
  uint64_t NextRing(Pickup pickup) const;
  void StopRinging();
  void Escape();
  void EndCall(bool tellFarEnd);
  void Emit(uint8_t byte);
  void EmitText(const std::string &text);
  void Report(Result result);
  void Information(const std::string &text);
  uint64_t Guard() const { return uint64_t{settings_.s[12]} * 20; }

  HayesConfig config_;
  HayesSettings settings_;
  std::optional<HayesSettings> stored_;   // &W's profile; Z takes the factory's without one
  int register_ = 0;                      // the S register that "?" and "=" read and write
  std::map<std::string, PhoneEntry> phoneBook_;
  std::function<void(uint8_t)> output_;
  Link link_{*this};

  State state_ = State::kCommand;
  uint64_t now_ = 0;
  bool dtr_ = true;          // a line without modem lines (a pty) keeps DTR up
  uint32_t speed_ = 0;       // the computer's speed; 0 until told
  bool inLine_ = false;      // "AT" seen, collecting a command line
  std::string line_;
  uint8_t previous_ = 0;

  // Dialing: what will happen, and when. A number that answers rings until
  // ringEnd_ and its far end has answered, or no later than carrierEnd_
  // (S7); outcome_ kConnect means it still rings and outcomeAt_ is when
  // the modem looks again.
  Result outcome_ = kNoCarrier;
  uint64_t outcomeAt_ = kNever;
  PhoneEntry callee_;
  std::shared_ptr<FarEnd> dialled_;   // being reached; told when the dial comes to nothing
  uint64_t ringEnd_ = kNever, carrierEnd_ = kNever;

  // The call.
  std::shared_ptr<FarEnd> farEnd_;
  uint32_t connectSpeed_ = 0;
  uint64_t lastByteAt_ = 0;   // the computer's last byte, for the escape's guard times
  int pluses_ = 0;
  uint64_t escapeAt_ = kNever;

  std::vector<std::string> commands_;
  std::vector<DialRecord> dials_;
};

}  // namespace sim
