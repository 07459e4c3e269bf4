// The registration service. Each line it hears (everything up to a line
// feed) is a login text or a block; what it decides is settled when the line
// feed arrives, and takes effect on the card when the answer goes out, so a
// call that ends while an answer waits has not had that block acknowledged.
//
// Blocks and login texts are told apart by the byte before the line feed: a
// login text ends in a hexadecimal digit, and the masking sets bit 7 of the
// last byte of every block, whatever the packing.
//
// A line is kept only as far as the longest text of its turn can reach; the
// rest is counted, and the line is answered as bad. Once an ACK has ended
// the card (the end block's, or a short block's), nothing heard later takes
// it back: only a copy of the last block, sent again because its ACK went
// astray, is answered ACK, and changes nothing.
#include "service/registration_service.h"

#include <algorithm>
#include <iterator>

#include "wire/decode.h"
#include "wire/protocol.h"

namespace service {

namespace {

// A sound caller waits for each answer; one this far ahead gets no more.
constexpr size_t kMostWaiting = 64;

// The decoder's flaws as the service's reasons, in the order of each.
constexpr Refusal kLoginRefusals[] = {Refusal::kNone,     Refusal::kTooLong,    Refusal::kNotLogin,
                                      Refusal::kLoginCrc, Refusal::kClientCode, Refusal::kCustomerTooLong,
                                      Refusal::kProtocol, Refusal::kBlockSize};
constexpr Refusal kBlockRefusals[] = {Refusal::kNone, Refusal::kUnpack, Refusal::kTooShort, Refusal::kTooMuchData,
                                      Refusal::kBlockCrc};
static_assert(std::size(kLoginRefusals) == static_cast<size_t>(LoginFlaw::kBlockSize) + 1);
static_assert(std::size(kBlockRefusals) == static_cast<size_t>(BlockFlaw::kBlockCrc) + 1);

Refusal RefusalOf(LoginFlaw flaw) { return kLoginRefusals[static_cast<int>(flaw)]; }

Refusal RefusalOf(BlockFlaw flaw) { return kBlockRefusals[static_cast<int>(flaw)]; }

// Whether a short block can be one the sender's text-mode read cut short in
// the middle of the file, so that more of the card follows: such a read took
// most bytes and lost one for each CR LF pair among them, each leaving its
// LF, and perhaps a CR at its end whose LF comes with the next read.
bool CutShort(const std::string &data, int most) {
  size_t lost = static_cast<size_t>(most) - data.size();
  return static_cast<size_t>(std::count(data.begin(), data.end(), '\n')) + 1 >= lost;
}

// The wall clock at now by the service's clock, from the call's start; 0
// when the wall clock of its start is not known.
int64_t WallClockAt(const CallRecord &call, uint64_t now) {
  return call.startedAt ? call.startedAt + static_cast<int64_t>(now - call.started) : 0;
}

// What the log says of each reason and what the counters call it, in the
// order of Refusal.
const struct {
  const char *text, *label;
} kRefusalNames[kRefusals] = {
    {"not refused", "none"},
    {"longer than a text of its turn", "too_long"},
    {"not a login text", "not_login"},
    {"the login's CRC text does not match", "login_crc"},
    {"the customer code does not start with 081", "client_code"},
    {"the customer code is too long", "customer_too_long"},
    {"a protocol number the service does not take", "protocol"},
    {"a block size the service does not take", "block_size"},
    {"the fault script NAKs it", "fault_script"},
    {"a block before the login was taken", "before_login"},
    {"a block after the card's end", "after_card"},
    {"a block the packing cannot have made", "unpack"},
    {"a block too short for its CRC text", "too_short"},
    {"more data than the block size holds", "too_much_data"},
    {"the block's CRC text does not match", "block_crc"},
};

}   // namespace

const char *RefusalText(Refusal refusal) { return kRefusalNames[static_cast<int>(refusal)].text; }

const char *RefusalLabel(Refusal refusal) { return kRefusalNames[static_cast<int>(refusal)].label; }

std::vector<std::string> RegistrationService::Cards() const {
  std::vector<std::string> cards;
  for (const CallRecord &call : calls_)
    if (call.outcome == Outcome::kComplete) cards.push_back(call.data);
  return cards;
}

void RegistrationService::Answer(hayes::FarEndLink &link, uint64_t now) {
  // One call at a time: the modem that calls again has lost the last one.
  if (link_) Finish(now);
  link_ = &link;
  calls_.emplace_back();
  Call().started = now;
  line_.clear();
  lineLength_ = 0;
  lastByte_ = 0;
  phase_ = Phase::kLogin;
  key_.clear();
  loginTexts_ = 0;
  block_ = 1;
  blockNaks_ = 0;
  lastData_.clear();
  answers_ = 0;
  decided_ = 0;
  ended_ = false;
  cardWaits_ = cardKept_ = false;
  due_.clear();
}

void RegistrationService::SetCaller(std::string address, int64_t startedAt) {
  Call().address = std::move(address);
  Call().startedAt = startedAt;
}

void RegistrationService::Receive(uint8_t byte, uint64_t now) {
  SendDue(now);
  if (!link_) return;
  if (byte != '\n') {
    if (lineLength_++ < LongestLine()) line_ += static_cast<char>(byte);
    lastByte_ = byte;
    return;
  }
  TakeLine(now);
  line_.clear();
  lineLength_ = 0;
  lastByte_ = 0;
  SendDue(now);
}

void RegistrationService::Ended(uint64_t now) {
  if (link_) Finish(now);
}

void RegistrationService::Advance(uint64_t now) { SendDue(now); }

uint64_t RegistrationService::NextEvent() const {
  if (!link_ || due_.empty() || cardWaits_) return hayes::kNever;
  return due_.front().at;
}

// The longest line worth keeping in the phase of the call: a login text
// until the first block, a block of the announced size from the login on.
size_t RegistrationService::LongestLine() const {
  if (phase_ == Phase::kLogin) return kMostLoginText;
  size_t block = LongestBlock(calls_.back().blocksize, faults_.packing);
  return phase_ == Phase::kLoggedIn ? std::max(block, kMostLoginText) : block;
}

// A line has ended at now: reads it as the phase of the call says, as a
// login text or a block, and decides its answer.
void RegistrationService::TakeLine(uint64_t now) {
  Exchange ex;
  ex.heardAt = now;
  ex.line = line_;
  ex.length = lineLength_;
  bool login = !(lastByte_ & 0x80);
  if (phase_ == Phase::kLogin || (phase_ == Phase::kLoggedIn && login)) {
    if (login) {
      TakeLogin(ex);
    } else {
      ex.verdict = Verdict::kOutOfTurn;
      ex.refusal = Refusal::kBeforeLogin;
      Decide(ex, Reply::kNak);
    }
  } else {
    if (phase_ == Phase::kLoggedIn) phase_ = Phase::kBlocks;
    TakeBlock(ex);
  }
  if (onHeard_) onHeard_(Call(), ex);
  if (config_.keepHistory) Call().exchanges.push_back(std::move(ex));
}

void RegistrationService::TakeLogin(Exchange &ex) {
  LoginFields fields;
  ex.refusal = ex.length == ex.line.size() ? RefusalOf(ReadLogin(ex.line, &fields)) : Refusal::kTooLong;
  bool right = ex.refusal == Refusal::kNone;
  ex.verdict = right ? Verdict::kLogin : Verdict::kBadLogin;
  if (phase_ == Phase::kLoggedIn) {
    // A repeat of the login that crossed the answer. A NAK to it could be
    // taken for the answer to the first block, so a garbled one gets none.
    Decide(ex, right ? Reply::kLoginOk : Reply::kNone);
    return;
  }
  bool refuse = ++loginTexts_ <= faults_.loginNaks;
  if (right && refuse) ex.refusal = Refusal::kFaultScript;
  if (right) {
    CallRecord &call = Call();
    call.customer = fields.customer;
    call.protocol = fields.protocol;
    call.blocksize = fields.blocksize;
    call.version = fields.version;
    key_ = BlockKey(fields.crc);
  }
  Decide(ex, right && !refuse ? Reply::kLoginOk : Reply::kNak);
}

void RegistrationService::TakeBlock(Exchange &ex) {
  ex.block = block_;
  bool ended = phase_ == Phase::kShortEnded || phase_ == Phase::kCardEnded;
  int most = BlockCapacity(Call().blocksize, faults_.packing);
  std::string packed = ex.line, text;
  Unmask(&packed, key_);
  ex.refusal =
      ex.length != ex.line.size() ? Refusal::kTooLong : RefusalOf(ReadBlock(packed, faults_.packing, most, &text));
  if (ex.refusal != Refusal::kNone) {
    // After the card's end it could be a broken copy of the last block:
    // the NAK has it sent again.
    ex.verdict = ended ? Verdict::kOutOfTurn : Verdict::kBadBlock;
    Decide(ex, Reply::kNak);
    return;
  }
  ex.data = text.substr(0, text.size() - 8);
  ex.verdict = ex.data.empty() ? Verdict::kEndBlock : Verdict::kBlock;
  if (ended) {
    bool copy = ex.data == lastData_;
    bool goesOn = phase_ == Phase::kShortEnded && !copy && !ex.data.empty() && CutShort(lastData_, most);
    if (!goesOn) {
      if (!copy) {
        ex.verdict = Verdict::kOutOfTurn;
        ex.refusal = Refusal::kAfterCard;
      }
      Decide(ex, copy ? Reply::kAck : Reply::kNak);
      return;
    }
    // The short block was not the card's last after all.
    phase_ = Phase::kBlocks;
    ended_ = false;
  }
  auto script = faults_.nakBlock.find(block_);
  int naks = script != faults_.nakBlock.end() ? script->second : faults_.nakEachBlock;
  if (blockNaks_ < naks) ex.refusal = Refusal::kFaultScript;
  Decide(ex, blockNaks_ < naks ? Reply::kNak : Reply::kAck, true, static_cast<int>(ex.data.size()) < most);
}

// Settles the answer to ex and moves the call on as that answer says; the
// silence faults answer nothing and so move nothing. adds: its ACK adds
// the block to the card; ends: that ACK ends the card.
void RegistrationService::Decide(Exchange &ex, Reply reply, bool adds, bool ends) {
  if (faults_.silent || (faults_.silentAfterLogin && phase_ != Phase::kLogin) || decided_ >= faults_.silentFrom ||
      due_.size() >= kMostWaiting)
    reply = Reply::kNone;
  ex.reply = reply;
  ex.answerAt = ex.heardAt + faults_.delay;
  if (reply == Reply::kNone) return;
  auto late = faults_.late.find(decided_++);
  if (late != faults_.late.end()) ex.answerAt += late->second;
  due_.push_back({Call().exchanges.size(), reply, ex.block, adds ? ex.data : std::string(), adds, ends, ex.answerAt});
  if (reply == Reply::kLoginOk) {
    phase_ = Phase::kLoggedIn;
  } else if (ex.block && (adds || phase_ == Phase::kBlocks)) {
    if (reply == Reply::kNak) {
      ++blockNaks_;
    } else {
      phase_ = !ends ? Phase::kBlocks : ex.data.empty() ? Phase::kCardEnded : Phase::kShortEnded;
      lastData_ = ex.data;
      ++block_;
      blockNaks_ = 0;
    }
  }
}

// Sends the answers that have come due and records what they do to the card.
void RegistrationService::SendDue(uint64_t now) {
  while (link_ && !cardWaits_ && !due_.empty() && due_.front().at <= now) {
    bool ack = due_.front().reply == Reply::kAck;
    if (ack && due_.front().ends && !CardDone(due_.front(), now)) return;
    Due due = std::move(due_.front());
    due_.pop_front();
    std::string bytes =
        due.reply == Reply::kLoginOk ? kLoginOk : std::string(1, due.reply == Reply::kAck ? kAck : kNak);
    if (faults_.garble.count(answers_++))
      for (char &c : bytes) c = static_cast<char>(c ^ faults_.garbleMask);
    CallRecord &call = Call();
    if (config_.keepHistory) {
      Exchange &ex = call.exchanges[due.exchange];
      ex.sent = bytes;
      ex.sentAt = now;
    }
    link_->Send(bytes);

    if (due.reply == Reply::kNak) ++call.naks;
    if (!ack) continue;
    if (due.adds && !due.ends) {
      AddBlock(due);
      ended_ = false;
    }
    if (due.block == faults_.dropAfterBlock) HangUp(now);
  }
}

void RegistrationService::AddBlock(const Due &due) {
  Call().data += due.data;
  ++Call().blocks;
}

// The ACK of due is about to end the card: adds the block, once the card
// is kept (the record as it stands is handed on, not a copy of it).
// Answers false when the ACK may not go out: the card not kept (the call
// hung up) or its keeping on its way.
bool RegistrationService::CardDone(const Due &due, uint64_t now) {
  if (!onCardDone_ || cardKept_) {
    cardKept_ = false;
    AddBlock(due);
    ended_ = true;
    return true;
  }
  CallRecord &call = Call();
  size_t had = call.data.size();
  AddBlock(due);
  uint64_t ended = call.ended;
  call.ended = now;
  call.endedAt = WallClockAt(call, now);
  call.outcome = Outcome::kComplete;
  Keeping keeping = onCardDone_(call);
  call.ended = ended;
  call.endedAt = 0;
  call.outcome = Outcome::kOpen;
  if (keeping == Keeping::kKept) {
    ended_ = true;
    return true;
  }
  call.data.resize(had);
  --call.blocks;
  if (keeping == Keeping::kLater)
    cardWaits_ = true;
  else
    HangUp(now);
  return false;
}

void RegistrationService::CardKept(bool kept, uint64_t now) {
  if (!link_ || !cardWaits_) return;
  cardWaits_ = false;
  if (!kept) {
    HangUp(now);
    return;
  }
  cardKept_ = true;
  SendDue(now);
}

// The service drops the line itself: the call ends, and then the line.
void RegistrationService::HangUp(uint64_t now) {
  hayes::FarEndLink *link = link_;
  Call().hungUp = true;
  Finish(now);
  link->HangUp();
}

// Closes the record of the call going on and forgets the call; without
// history the record goes too, once handed on.
void RegistrationService::Finish(uint64_t now) {
  CallRecord &call = Call();
  call.ended = now;
  call.endedAt = WallClockAt(call, now);
  call.outcome = ended_ ? Outcome::kComplete : Outcome::kPartial;
  link_ = nullptr;
  due_ = {};
  std::string().swap(line_);
  std::string().swap(lastData_);
  if (onEnded_) onEnded_(call);
  if (!config_.keepHistory) std::vector<CallRecord>().swap(calls_);
}

}   // namespace service
