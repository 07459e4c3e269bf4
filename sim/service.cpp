// The registration service. Each line it hears (everything up to a line
// feed) is a login text or a block; what it decides is settled when the line
// feed arrives, and takes effect on the card when the answer goes out, so a
// call that ends while an answer waits has not had that block acknowledged.
//
// Blocks and login texts are told apart by the byte before the line feed: a
// login text ends in a hexadecimal digit, and the masking sets bit 7 of the
// last byte of every block, whatever the packing.
#include "service.h"

#include <algorithm>
#include <cstdio>

#include "shared/wire.h"
#include "transmit/encode.h"

namespace sim {

namespace {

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

// Reads a login text, "code!protocol#blocksize$(version) crc": answers whether
// it is one with the right CRC, with its fields in call and its CRC text in
// crc. Fields are found from the right, so a customer number may hold any
// separator.
bool ReadLogin(const std::string &text, CallRecord *call, std::string *crc) {
  size_t blank = text.rfind(' ');
  if (blank == std::string::npos) return false;
  std::string line = text.substr(0, blank);
  *crc = text.substr(blank + 1);
  if (*crc != CrcText(line, false)) return false;

  size_t dollar = line.rfind('$');
  if (dollar == std::string::npos || line.size() < dollar + 4 || line[dollar + 1] != '(' || line.back() != ')')
    return false;
  size_t hash = line.rfind('#', dollar);
  if (hash == std::string::npos) return false;
  size_t bang = line.rfind('!', hash);
  if (bang == std::string::npos || bang < 3 || bang > 14 ||
      line.compare(0, sizeof kClientCode - 1, kClientCode) != 0)
    return false;
  int protocol, blocksize;
  if (!ReadNumber(line.substr(bang + 1, hash - bang - 1), 2, 13, &protocol) ||
      !ReadNumber(line.substr(hash + 1, dollar - hash - 1), 128, 2048, &blocksize))
    return false;
  call->customer = line.substr(0, bang);
  call->protocol = protocol;
  call->blocksize = blocksize;
  call->version = line.substr(dollar + 2, line.size() - dollar - 3);
  return true;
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

bool LooksLikeLogin(const std::string &line) {
  return line.empty() || !(static_cast<uint8_t>(line.back()) & 0x80);
}

}  // namespace

std::vector<std::string> RegistrationService::Cards() const {
  std::vector<std::string> cards;
  for (const CallRecord &call : calls_)
    if (call.outcome == Outcome::kComplete) cards.push_back(call.data);
  return cards;
}

void RegistrationService::Answer(FarEndLink &link, uint64_t now) {
  // One call at a time: the modem that calls again has lost the last one.
  if (link_) Finish(now);
  link_ = &link;
  calls_.emplace_back();
  Call().started = now;
  line_.clear();
  phase_ = Phase::kLogin;
  key_.clear();
  loginTexts_ = 0;
  block_ = 1;
  blockNaks_ = 0;
  answers_ = 0;
  decided_ = 0;
  complete_ = false;
  shortLast_ = false;
  due_.clear();
}

void RegistrationService::Receive(uint8_t byte, uint64_t now) {
  SendDue(now);
  if (!link_) return;
  if (byte != '\n') {
    line_ += static_cast<char>(byte);
    return;
  }
  Heard(now);
  line_.clear();
  SendDue(now);
}

void RegistrationService::Ended(uint64_t now) {
  if (link_) Finish(now);
}

void RegistrationService::Advance(uint64_t now) { SendDue(now); }

uint64_t RegistrationService::NextEvent() const {
  if (!link_ || due_.empty()) return kNever;
  return calls_.back().exchanges[due_.front()].answerAt;
}

// A line has ended at now: reads it as the phase of the call says.
void RegistrationService::Heard(uint64_t now) {
  Call().exchanges.emplace_back();
  Exchange &ex = Call().exchanges.back();
  ex.heardAt = now;
  ex.line = line_;
  bool login = LooksLikeLogin(line_);
  if (phase_ == Phase::kLogin || (phase_ == Phase::kLoggedIn && login)) {
    if (login) {
      HeardLogin(ex);
    } else {
      ex.verdict = Verdict::kOutOfTurn;
      Decide(ex, Reply::kNak);
    }
    return;
  }
  if (phase_ == Phase::kLoggedIn) phase_ = Phase::kBlocks;
  shortLast_ = false;
  HeardBlock(ex);
}

void RegistrationService::HeardLogin(Exchange &ex) {
  CallRecord fields;
  std::string crc;
  bool right = ReadLogin(ex.line, &fields, &crc);
  ex.verdict = right ? Verdict::kLogin : Verdict::kBadLogin;
  if (phase_ == Phase::kLoggedIn) {
    // A repeat of the login that crossed the answer. A NAK now could be
    // taken for the answer to the first block, so a garbled one gets none.
    Decide(ex, right ? Reply::kLoginOk : Reply::kNone);
    return;
  }
  bool refuse = ++loginTexts_ <= config_.loginNaks;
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
  std::string packed = ex.line, text;
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<char>(packed[i] ^ key_[i % key_.size()]);
  if (!Unpack(packed, config_.packing, &text) || text.size() < 8 ||
      text.compare(text.size() - 8, 8, CrcText(text.substr(0, text.size() - 8), true)) != 0) {
    ex.verdict = Verdict::kBadBlock;
    Decide(ex, Reply::kNak);
    return;
  }
  ex.data = text.substr(0, text.size() - 8);
  ex.verdict = ex.data.empty() ? Verdict::kEndBlock : Verdict::kBlock;
  if (phase_ == Phase::kCardEnded) {
    // Only the end block again, whose ACK went astray, is answered with ACK.
    if (ex.verdict == Verdict::kBlock) ex.verdict = Verdict::kOutOfTurn;
    Decide(ex, ex.verdict == Verdict::kEndBlock ? Reply::kAck : Reply::kNak);
    return;
  }
  auto script = config_.nakBlock.find(block_);
  int naks = script != config_.nakBlock.end() ? script->second : config_.nakEachBlock;
  Decide(ex, blockNaks_ < naks ? Reply::kNak : Reply::kAck);
}

// Settles the answer to ex and moves the call on as that answer says; the
// silence scripts answer nothing and so move nothing.
void RegistrationService::Decide(Exchange &ex, Reply reply) {
  if (config_.silent || (config_.silentAfterLogin && phase_ != Phase::kLogin) || decided_ >= config_.silentFrom)
    reply = Reply::kNone;
  ex.reply = reply;
  ex.answerAt = ex.heardAt + config_.delay;
  if (reply == Reply::kNone) return;
  auto late = config_.late.find(decided_++);
  if (late != config_.late.end()) ex.answerAt += late->second;
  due_.push_back(Call().exchanges.size() - 1);
  if (reply == Reply::kLoginOk) {
    phase_ = Phase::kLoggedIn;
  } else if (ex.block && phase_ != Phase::kCardEnded) {
    if (reply == Reply::kNak) {
      ++blockNaks_;
    } else {
      if (ex.verdict == Verdict::kEndBlock) phase_ = Phase::kCardEnded;
      ++block_;
      blockNaks_ = 0;
    }
  }
}

// Sends the answers that have come due and records what they do to the card.
void RegistrationService::SendDue(uint64_t now) {
  while (link_ && !due_.empty() && Call().exchanges[due_.front()].answerAt <= now) {
    CallRecord &call = Call();
    Exchange &ex = call.exchanges[due_.front()];
    due_.erase(due_.begin());
    std::string bytes = ex.reply == Reply::kLoginOk ? kLoginOk : std::string(1, ex.reply == Reply::kAck ? kAck : kNak);
    if (config_.garble.count(answers_++))
      for (char &c : bytes) c = static_cast<char>(c ^ config_.garbleMask);
    int most = BlockCapacity(call.blocksize, config_.packing);
    bool completes = ex.reply == Reply::kAck && ((ex.verdict == Verdict::kEndBlock && !complete_) ||
                                                 (ex.verdict == Verdict::kBlock && static_cast<int>(ex.data.size()) < most));
    if (completes && onCardDone_) {
      CallRecord done = call;
      done.data += ex.data;
      ++done.blocks;
      done.ended = now;
      done.outcome = Outcome::kComplete;
      if (!onCardDone_(done)) {
        FarEndLink *link = link_;
        call.hungUp = true;
        Finish(now);
        link->HangUp();
        return;
      }
    }
    ex.sent = bytes;
    ex.sentAt = now;
    link_->Send(bytes);

    if (ex.reply == Reply::kNak) ++call.naks;
    if (ex.reply != Reply::kAck) continue;
    if (ex.verdict == Verdict::kBlock) {
      call.data += ex.data;
      ++call.blocks;
      shortLast_ = static_cast<int>(ex.data.size()) < most;
    } else if (!complete_) {
      ++call.blocks;
      complete_ = true;
    }
    if (ex.block == config_.dropAfterBlock) {
      FarEndLink *link = link_;
      call.hungUp = true;
      Finish(now);
      link->HangUp();
    }
  }
}

// Closes the record of the call going on and forgets the call.
void RegistrationService::Finish(uint64_t now) {
  CallRecord &call = Call();
  call.ended = now;
  call.outcome = complete_ || shortLast_ ? Outcome::kComplete : Outcome::kPartial;
  link_ = nullptr;
  due_.clear();
  if (onEnded_) onEnded_(call);
}

}  // namespace sim
