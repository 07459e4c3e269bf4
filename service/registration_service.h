// The registration service: the far end that the library's calls reach. It
// reads the login text and answers "Login OK #" or NAK, then reads the card
// block by block, unmasks, unpacks and checks each one (wire/decode.h) and
// answers ACK or NAK, and keeps every call as a record with what it heard,
// decided and sent. Its faults (service/faults.h) make it refuse, fall
// silent, garble, dawdle or hang up, the same way in every run.
//
// The service keeps its records in memory (or, for a tool that runs for
// long, only the call going on); whoever runs it may hand each finished call
// to a store (OnCallEnded).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hayes/far_end.h"
#include "service/faults.h"
#include "wire/login_text.h"

namespace service {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
using ::kLoginOk;

// How the service keeps its calls.
struct ServiceConfig {
  bool keepHistory = true;   // every call with every exchange stays in Calls(); false: only the call
                             // going on, without exchanges, forgotten once OnCallEnded had it
};

// What the service made of one line it heard.
enum class Verdict {
  kLogin,       // a login text with the right CRC
  kBadLogin,    // a login text with a wrong CRC, or not a login text as it should be
  kBlock,       // a block with data and the right CRC
  kEndBlock,    // the block without data: the card is complete
  kBadBlock,    // a block that does not unpack, or whose CRC is wrong
  kOutOfTurn,   // a block before the login was accepted, or anything but a copy of the
                // last block once the card has ended
};

enum class Reply { kNone, kLoginOk, kAck, kNak };

// Why a line was refused, for the log and the counters only: the answer is
// what the protocol says whatever the reason (NAK, or none to a repeat).
enum class Refusal {
  kNone,              // not refused
  kTooLong,           // longer than a text of its turn can be
  kNotLogin,          // not in the form "code!protocol#blocksize$(version) crc"
  kLoginCrc,          // the login's CRC text is not that of its line
  kClientCode,        // the customer code does not start with the client code
  kCustomerTooLong,   // the customer code has more than 14 characters
  kProtocol,          // a protocol number not from 2 to 13
  kBlockSize,         // a block size not from 128 to 2048
  kFaultScript,       // a fault script NAKs it
  kBeforeLogin,       // a block before the login was accepted
  kAfterCard,         // a block after the card's end other than the last one again
  kUnpack,            // a block that the packing cannot have made
  kTooShort,          // a block too short to carry its CRC text
  kTooMuchData,       // a block with more data than its block size holds
  kBlockCrc,          // the block's CRC text is not that of its data
};
constexpr int kRefusals = static_cast<int>(Refusal::kBlockCrc) + 1;
// A few words on the reason for the log, "the login's CRC text does not match".
const char *RefusalText(Refusal refusal);
// The reason as a label of the counters, "login_crc".
const char *RefusalLabel(Refusal refusal);

// One line heard and its answer.
struct Exchange {
  uint64_t heardAt = 0;   // when its line feed arrived
  std::string line;       // the bytes heard, line feed excluded, as far as a text of its turn reaches
  size_t length = 0;      // the bytes heard, those past that reach included
  Verdict verdict = Verdict::kBadLogin;
  int block = 0;                      // the block's number; 0 for a login text
  std::string data;                   // a block's data, unmasked and unpacked, CRC text removed
  Reply reply = Reply::kNone;         // kNone: left unanswered (silence, or a repeat not worth one)
  Refusal refusal = Refusal::kNone;   // why it was refused, if it was
  uint64_t answerAt = 0;              // when the answer is due
  uint64_t sentAt = hayes::kNever;    // when it went out; kNever while it waits, or when the call ended first
  std::string sent;                   // the bytes that went out, garbled as the script says
};

enum class Outcome {
  kOpen,       // the call goes on
  kComplete,   // the card arrived whole
  kPartial,    // anything else; its data is never a card
};

struct CallRecord {
  std::string customer;   // the customer code, "081" and the customer number or "NO_ID"
  int protocol = 0;
  int blocksize = 0;
  std::string version;                  // between the parentheses, "1.6"
  std::string data;                     // the data of the acknowledged blocks: the card when complete
  int blocks = 0;                       // blocks acknowledged, the end block included
  int naks = 0;                         // NAKs sent, to login texts and to blocks
  uint64_t started = 0, ended = 0;      // by the service's own clock
  std::string address;                  // "tcp:127.0.0.1:40312", "tls:[::1]:40312", or the modem's port "COM1"
  int64_t startedAt = 0, endedAt = 0;   // wall clock, ms since 1970-01-01 UTC; 0: not known
  Outcome outcome = Outcome::kOpen;
  bool hungUp = false;   // the service dropped the line itself
  std::vector<Exchange> exchanges;
};

class RegistrationService : public hayes::FarEnd {
 public:
  explicit RegistrationService(service::Faults faults = {}, ServiceConfig config = {})
      : faults_(std::move(faults)), config_(config) {}

  // Both take effect from the next line heard.
  service::Faults &Faults() { return faults_; }
  ServiceConfig &Config() { return config_; }
  // Every call so far, the one going on last (its outcome kOpen).
  const std::vector<CallRecord> &Calls() const { return calls_; }
  // The cards of the complete calls, in the order of the calls.
  std::vector<std::string> Cards() const;
  // fn gets every call once it has ended, with its outcome.
  void OnCallEnded(std::function<void(const CallRecord &)> fn) { onEnded_ = std::move(fn); }
  // fn gets the call as it stands once the ACK that ends its card goes out
  // (outcome kComplete), before that ACK is sent, so the card can be kept
  // before the caller hears it was taken. fn answers kNotKept when it could
  // not be kept: the service then hangs up instead of acknowledging; kLater
  // when the keeping goes on beside the call: the ACK, and every answer
  // after it, wait for CardKept. It runs once a call, unless blocks cut
  // short by CR LF pairs go on with the card.
  enum class Keeping { kKept, kNotKept, kLater };
  void OnCardDone(std::function<Keeping(const CallRecord &)> fn) { onCardDone_ = std::move(fn); }
  // The keeping that OnCardDone's fn answered kLater for is done: kept, the
  // ACK goes out now; not kept, the service hangs up. Changes nothing once
  // the call has ended: a call that ends while its card waits is partial.
  void CardKept(bool kept, uint64_t now);
  // fn gets every line heard, with its verdict and answer, once they are
  // settled (before the answer goes out), also when exchanges are not kept.
  void OnHeard(std::function<void(const CallRecord &, const Exchange &)> fn) { onHeard_ = std::move(fn); }
  // For whoever runs the service in real time, right after Answer: the
  // caller of the call now beginning and the wall clock at its start. Its
  // end's wall-clock time then follows from the service's own clock.
  void SetCaller(std::string address, int64_t startedAt);

  void Answer(hayes::FarEndLink &link, uint64_t now) override;
  void Receive(uint8_t byte, uint64_t now) override;
  void Ended(uint64_t now) override;
  void Advance(uint64_t now) override;
  uint64_t NextEvent() const override;

 private:
  // kShortEnded: a short block was acknowledged, and the card ends there
  // unless the sender's next read goes on with it; kCardEnded: the end block
  // was acknowledged.
  enum class Phase { kLogin, kLoggedIn, kBlocks, kShortEnded, kCardEnded };

  // An answer decided and not yet sent, with what it does to the card.
  struct Due {
    size_t exchange;   // in the call's exchanges, when they are kept
    Reply reply;
    int block;
    std::string data;   // a block's data, which its ACK adds to the card
    bool adds, ends;    // the ACK adds a block to the card; it ends the card
    uint64_t at;
  };

  size_t LongestLine() const;
  void TakeLine(uint64_t now);
  void TakeLogin(Exchange &ex);
  void TakeBlock(Exchange &ex);
  void Decide(Exchange &ex, Reply reply, bool adds = false, bool ends = false);
  void SendDue(uint64_t now);
  bool CardDone(const Due &due, uint64_t now);
  void AddBlock(const Due &due);
  void HangUp(uint64_t now);
  void Finish(uint64_t now);
  CallRecord &Call() { return calls_.back(); }

  service::Faults faults_;
  ServiceConfig config_;
  std::vector<CallRecord> calls_;
  std::function<void(const CallRecord &)> onEnded_;
  std::function<Keeping(const CallRecord &)> onCardDone_;
  std::function<void(const CallRecord &, const Exchange &)> onHeard_;

  // The call going on.
  hayes::FarEndLink *link_ = nullptr;
  std::string line_;        // bytes since the last line feed, as far as a text of its turn reaches
  size_t lineLength_ = 0;   // bytes since the last line feed, all of them
  uint8_t lastByte_ = 0;    // the last of them
  Phase phase_ = Phase::kLogin;
  std::string key_;          // the login's CRC text, bit 7 set in every character
  int loginTexts_ = 0;       // login texts heard
  int block_ = 1;            // the number of the block expected next
  int blockNaks_ = 0;        // NAKs decided for it so far
  std::string lastData_;     // the data of the block whose ACK was decided last
  int answers_ = 0;          // answers sent, for the garbling
  int decided_ = 0;          // answers decided, for the late and silent faults
  bool ended_ = false;       // the last ACK sent ended the card
  bool cardWaits_ = false;   // the ACK that ends the card waits for its keeping
  bool cardKept_ = false;    // it was kept, and goes out next
  std::deque<Due> due_;      // answers waiting, oldest first
};

}   // namespace service
