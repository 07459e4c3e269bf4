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
#include <cstdio>

#include "wire/encode.h"
#include "wire/protocol.h"

namespace service {

namespace {

// The driver builds the login line (fields up to the version) in 80 bytes
// with its NUL; a longer one, or a version that fills it, no library sent.
constexpr size_t kMostLoginLine = 79;
constexpr size_t kMostLoginText = kMostLoginLine + 1 + 8;   // the blank and the CRC text
// A sound caller waits for each answer; one this far ahead gets no more.
constexpr size_t kMostWaiting = 64;

std::string CrcText(const std::string &text, bool padded) {
  char out[9];
  std::snprintf(out, sizeof out, padded ? "%08x" : "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size())));
  return out;
}

// Reads a decimal number without leading zeros within [low, high].
bool ReadNumber(const std::string &text, int low, int high, int *value) {
  if (text.empty() || text.size() > 4 || text[0] == '0') return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return n >= low && n <= high;
}

// Reads a login text, "code!protocol#blocksize$(version) crc": answers kNone
// when it is one with the right CRC, with its fields in call and its CRC
// text in crc, or why it is not. Fields are found from the right, so a
// customer number may hold any separator.
Refusal ReadLogin(const std::string &text, CallRecord *call, std::string *crc) {
  size_t blank = text.rfind(' ');
  if (blank == std::string::npos) return Refusal::kNotLogin;
  std::string line = text.substr(0, blank);
  if (line.size() > kMostLoginLine) return Refusal::kTooLong;
  *crc = text.substr(blank + 1);
  if (*crc != CrcText(line, false)) return Refusal::kLoginCrc;

  size_t dollar = line.rfind('$');
  if (dollar == std::string::npos || line.size() < dollar + 4 || line[dollar + 1] != '(' || line.back() != ')')
    return Refusal::kNotLogin;
  size_t hash = line.rfind('#', dollar);
  if (hash == std::string::npos) return Refusal::kNotLogin;
  size_t bang = line.rfind('!', hash);
  if (bang == std::string::npos) return Refusal::kNotLogin;
  if (bang > 14) return Refusal::kCustomerTooLong;
  if (bang < 3 || line.compare(0, sizeof kClientCode - 1, kClientCode) != 0) return Refusal::kClientCode;
  int protocol, blocksize;
  if (!ReadNumber(line.substr(bang + 1, hash - bang - 1), 2, 13, &protocol)) return Refusal::kProtocol;
  if (!ReadNumber(line.substr(hash + 1, dollar - hash - 1), 128, 2048, &blocksize)) return Refusal::kBlockSize;
  call->customer = line.substr(0, bang);
  call->protocol = protocol;
  call->blocksize = blocksize;
  call->version = line.substr(dollar + 2, line.size() - dollar - 3);
  return Refusal::kNone;
}

// Undoes the seven-bit packing of the given variant; answers false for a
// text that the packing cannot have made (a length no input gives, a bit
// set that the packing clears, variant 1's final byte not 0).
bool Unpack(const std::string &packed, int variant, std::string *text) {
  text->clear();
  if (variant != 1 && variant != 2) {
    *text = packed;
    return true;
  }
  size_t body = packed.size();
  if (variant == 1) {
    if (body == 0 || packed.back() != 0) return false;
    --body;
  }
  for (size_t i = 0; i < body;) {
    size_t n = std::min<size_t>(8, body - i);
    if (variant == 1 && n < 8) {
      // Variant 1 leaves a final incomplete group as it was.
      if (n == 7) return false;
      text->append(packed, i, n);
      break;
    }
    if (n < 2) return false;   // a top-bits byte alone
    uint8_t top = static_cast<uint8_t>(packed[i + n - 1]);
    uint8_t used = static_cast<uint8_t>((0x7F << (8 - n)) & 0x7F);   // one bit per byte of the group
    if (top & ~used) return false;
    for (size_t j = 0; j + 1 < n; ++j) {
      uint8_t b = static_cast<uint8_t>(packed[i + j]);
      if (b & 0x80) return false;
      text->push_back(static_cast<char>(b | ((top & (0x40 >> j)) ? 0x80 : 0)));
    }
    i += n;
  }
  return true;
}

// Reads a block's line, unmasked, as a block with at most `most` bytes of
// data: answers kNone with its data and CRC text in text, or why it is not.
Refusal ReadBlock(const std::string &packed, int packing, int most, std::string *text) {
  if (!Unpack(packed, packing, text)) return Refusal::kUnpack;
  if (text->size() < 8) return Refusal::kTooShort;
  size_t data = text->size() - 8;
  if (data > static_cast<size_t>(most)) return Refusal::kTooMuchData;
  if (text->compare(data, 8, CrcText(text->substr(0, data), true)) != 0) return Refusal::kBlockCrc;
  return Refusal::kNone;
}

// The longest line, line feed excluded, that a block of blocksize bytes
// with the most data it carries takes under the packing.
size_t LongestBlock(int blocksize, int packing) {
  size_t text = static_cast<size_t>(BlockCapacity(blocksize, packing)) + 8;
  if (packing == 1) return text + text / 7 + 1;
  if (packing == 2) return text + (text + 6) / 7;
  return text;
}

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

}  // namespace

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
  Heard(now);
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
  if (!link_ || due_.empty()) return hayes::kNever;
  return due_.front().at;
}

// The longest line worth keeping in the phase of the call: a login text
// until the first block, a block of the announced size from the login on.
size_t RegistrationService::LongestLine() const {
  if (phase_ == Phase::kLogin) return kMostLoginText;
  size_t block = LongestBlock(calls_.back().blocksize, config_.packing);
  return phase_ == Phase::kLoggedIn ? std::max(block, kMostLoginText) : block;
}

// A line has ended at now: reads it as the phase of the call says.
void RegistrationService::Heard(uint64_t now) {
  Exchange ex;
  ex.heardAt = now;
  ex.line = line_;
  ex.length = lineLength_;
  bool login = !(lastByte_ & 0x80);
  if (phase_ == Phase::kLogin || (phase_ == Phase::kLoggedIn && login)) {
    if (login) {
      HeardLogin(ex);
    } else {
      ex.verdict = Verdict::kOutOfTurn;
      ex.refusal = Refusal::kBeforeLogin;
      Decide(ex, Reply::kNak);
    }
  } else {
    if (phase_ == Phase::kLoggedIn) phase_ = Phase::kBlocks;
    HeardBlock(ex);
  }
  if (onHeard_) onHeard_(Call(), ex);
  if (config_.keepHistory) Call().exchanges.push_back(std::move(ex));
}

void RegistrationService::HeardLogin(Exchange &ex) {
  CallRecord fields;
  std::string crc;
  ex.refusal = ex.length == ex.line.size() ? ReadLogin(ex.line, &fields, &crc) : Refusal::kTooLong;
  bool right = ex.refusal == Refusal::kNone;
  ex.verdict = right ? Verdict::kLogin : Verdict::kBadLogin;
  if (phase_ == Phase::kLoggedIn) {
    // A repeat of the login that crossed the answer. A NAK now could be
    // taken for the answer to the first block, so a garbled one gets none.
    Decide(ex, right ? Reply::kLoginOk : Reply::kNone);
    return;
  }
  bool refuse = ++loginTexts_ <= config_.loginNaks;
  if (right && refuse) ex.refusal = Refusal::kFaultScript;
  if (right) {
    CallRecord &call = Call();
    call.customer = fields.customer;
    call.protocol = fields.protocol;
    call.blocksize = fields.blocksize;
    call.version = fields.version;
    key_ = crc;
    for (char &c : key_) c = static_cast<char>(c | 0x80);
  }
  Decide(ex, right && !refuse ? Reply::kLoginOk : Reply::kNak);
}

void RegistrationService::HeardBlock(Exchange &ex) {
  ex.block = block_;
  bool ended = phase_ == Phase::kShortEnded || phase_ == Phase::kCardEnded;
  int most = BlockCapacity(Call().blocksize, config_.packing);
  std::string packed = ex.line, text;
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<char>(packed[i] ^ key_[i % key_.size()]);
  ex.refusal = ex.length != ex.line.size() ? Refusal::kTooLong : ReadBlock(packed, config_.packing, most, &text);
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
  auto script = config_.nakBlock.find(block_);
  int naks = script != config_.nakBlock.end() ? script->second : config_.nakEachBlock;
  if (blockNaks_ < naks) ex.refusal = Refusal::kFaultScript;
  Decide(ex, blockNaks_ < naks ? Reply::kNak : Reply::kAck, true, static_cast<int>(ex.data.size()) < most);
}

// Settles the answer to ex and moves the call on as that answer says; the
// silence scripts answer nothing and so move nothing. adds: its ACK adds
// the block to the card; ends: that ACK ends the card.
void RegistrationService::Decide(Exchange &ex, Reply reply, bool adds, bool ends) {
  if (config_.silent || (config_.silentAfterLogin && phase_ != Phase::kLogin) || decided_ >= config_.silentFrom ||
      due_.size() >= kMostWaiting)
    reply = Reply::kNone;
  ex.reply = reply;
  ex.answerAt = ex.heardAt + config_.delay;
  if (reply == Reply::kNone) return;
  auto late = config_.late.find(decided_++);
  if (late != config_.late.end()) ex.answerAt += late->second;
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
  while (link_ && !due_.empty() && due_.front().at <= now) {
    Due due = std::move(due_.front());
    due_.pop_front();
    std::string bytes =
        due.reply == Reply::kLoginOk ? kLoginOk : std::string(1, due.reply == Reply::kAck ? kAck : kNak);
    if (config_.garble.count(answers_++))
      for (char &c : bytes) c = static_cast<char>(c ^ config_.garbleMask);
    bool ack = due.reply == Reply::kAck;
    if (ack && due.ends && !CardDone(due, now)) return;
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
      call.data += due.data;
      ++call.blocks;
      ended_ = false;
    }
    if (due.block == config_.dropAfterBlock) HangUp(now);
  }
}

// The ACK of due is about to end the card: adds the block and lets the card
// be kept first (the record as it stands, not a copy of it). Answers false,
// the call hung up and the block not added, when it could not be kept.
bool RegistrationService::CardDone(const Due &due, uint64_t now) {
  CallRecord &call = Call();
  size_t had = call.data.size();
  bool wasEnded = ended_;
  call.data += due.data;
  ++call.blocks;
  ended_ = true;
  if (!onCardDone_) return true;
  uint64_t ended = call.ended;
  call.ended = now;
  call.endedAt = WallClockAt(call, now);
  call.outcome = Outcome::kComplete;
  bool kept = onCardDone_(call);
  call.ended = ended;
  call.endedAt = 0;
  call.outcome = Outcome::kOpen;
  if (kept) return true;
  call.data.resize(had);
  --call.blocks;
  ended_ = wasEnded;
  HangUp(now);
  return false;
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

}  // namespace service
