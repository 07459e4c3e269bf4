// The registration service, driven through the far end's interface with a
// link of the test's own. Login texts and blocks are made here by a small
// encoder of the test's own (only the CRC-32 is the library's), so the
// service is not checked against the code that it must understand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "service/registration_service.h"
#include "wire/encode.h"

namespace {

using service::Outcome;
using service::Reply;
using service::Verdict;
using Keeping = service::RegistrationService::Keeping;

const std::string kAck(1, service::kAck);
const std::string kNak(1, service::kNak);
const std::string kOk = service::kLoginOk;

std::string Hex(const std::string &text, bool padded) {
  char out[9];
  std::snprintf(out, sizeof out, padded ? "%08x" : "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size())));
  return out;
}

std::string LoginLine(const std::string &customer, int protocol = 2, int blocksize = 128) {
  return customer + "!" + std::to_string(protocol) + "#" + std::to_string(blocksize) + "$(1.6)";
}

std::string LoginText(const std::string &line) { return line + " " + Hex(line, false) + "\n"; }

// Seven-bit packing as the wire has it: groups of seven bytes with their top
// bits in an eighth; variant 1 leaves a short last group alone and ends with
// a 0, variant 2 packs it too; other variants leave the text as it is.
std::string Pack(const std::string &text, int variant) {
  if (variant != 1 && variant != 2) return text;
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    std::string group = text.substr(at, 7);
    at += group.size();
    if (group.size() < 7 && variant == 1) {
      out += group;
      break;
    }
    unsigned top = 0;
    for (size_t j = 0; j < group.size(); ++j) {
      if (group[j] & 0x80) top |= 64u >> j;
      out += static_cast<char>(group[j] & 0x7F);
    }
    out += static_cast<char>(top);
  }
  if (variant == 1) out += '\0';
  return out;
}

// One block on the line: data and its padded CRC text, packed, masked with
// the key's characters with bit 7 set, then a line feed.
std::string Block(const std::string &data, const std::string &key, int packing = 1) {
  std::string line = Pack(data + Hex(data, true), packing);
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>(line[i] ^ (key[i % key.size()] | 0x80));
  return line + "\n";
}

// The data size of a full block, as the sender cuts the card.
int Most(int blocksize, int packing) { return packing ? blocksize - blocksize / 8 - 9 : blocksize - 9; }

std::string Text(size_t n, unsigned seed = 1) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

struct FakeLink : hayes::FarEndLink {
  void Send(std::string_view bytes) override { sent += bytes; }
  void HangUp() override { ++hangUps; }
  std::string sent;
  int hangUps = 0;
};

class ServiceTest : public ::testing::Test {
 protected:
  void Start(service::Faults faults = {}, service::ServiceConfig config = {}) {
    service.Faults() = std::move(faults);
    service.Config() = config;
    service.Answer(link, now);
  }
  // Sends text at the present time and answers what came back meanwhile.
  std::string Say(const std::string &text) {
    link.sent.clear();
    for (char c : text) service.Receive(static_cast<uint8_t>(c), now);
    now += 100;
    return link.sent;
  }
  // Lets time run to at and answers what the service sent meanwhile.
  std::string RunTo(uint64_t at) {
    link.sent.clear();
    now = at;
    service.Advance(now);
    return link.sent;
  }
  std::string LogIn(const std::string &line = kLine) {
    EXPECT_EQ(Say(LoginText(line)), kOk);
    return Hex(line, false);
  }
  // Sends the card cut as the sender cuts it, with an end block after a full
  // last block, each block expected to be acknowledged.
  void SendCard(const std::string &card, const std::string &key, int blocksize = 128, int packing = 1) {
    size_t most = Most(blocksize, packing);
    for (size_t at = 0;;) {
      std::string data = card.substr(at, most);
      at += data.size();
      ASSERT_EQ(Say(Block(data, key, packing)), kAck) << "block ending at " << at;
      if (data.size() < most) return;
    }
  }
  void HangUp() { service.Ended(now); }
  const service::CallRecord &Call() const { return service.Calls().back(); }
  const service::Exchange &Last() const { return Call().exchanges.back(); }

  static inline const std::string kLine = LoginLine("0814711");
  service::RegistrationService service;
  FakeLink link;
  uint64_t now = 5000;
};

TEST_F(ServiceTest, LoginIsAcceptedAndRead) {
  struct Case {
    std::string line, customer;
    int protocol, blocksize;
  } cases[] = {
      {LoginLine("0814711"), "0814711", 2, 128},
      {LoginLine("081NO_ID", 13, 2048), "081NO_ID", 13, 2048},
      {LoginLine("08112345678901", 7, 1000), "08112345678901", 7, 1000},   // 11 characters of number
      {LoginLine("081A!B#C$D", 3, 512), "081A!B#C$D", 3, 512},             // separators in the number
  };
  for (const Case &c : cases) {
    Start();
    EXPECT_EQ(Say(LoginText(c.line)), kOk) << c.line;
    EXPECT_EQ(Call().customer, c.customer);
    EXPECT_EQ(Call().protocol, c.protocol);
    EXPECT_EQ(Call().blocksize, c.blocksize);
    EXPECT_EQ(Call().version, "1.6");
    EXPECT_EQ(Last().verdict, Verdict::kLogin);
    EXPECT_EQ(Last().reply, Reply::kLoginOk);
    HangUp();
  }
}

TEST_F(ServiceTest, MalformedOrMisCheckedLoginIsNaked) {
  std::string line = kLine, crc = Hex(line, false);
  std::string wrongDigit = crc;
  wrongDigit.back() = wrongDigit.back() == '0' ? '1' : '0';
  std::string upper = crc;
  for (char &c : upper) c = static_cast<char>(std::toupper(c));
  const std::string cases[] = {
      line + " " + wrongDigit + "\n",
      line + " 0" + crc + "\n",   // a leading zero
      line + crc + "\n",          // no blank
      "\n",
      // The CRC is right, the line is not one.
      LoginText(LoginLine("0814711", 1)),
      LoginText(LoginLine("0814711", 14)),
      LoginText(LoginLine("0814711", 2, 127)),
      LoginText(LoginLine("0814711", 2, 2049)),
      LoginText("0814711!02#128$(1.6)"),
      LoginText("0814711!2#0128$(1.6)"),
      LoginText("0824711!2#128$(1.6)"),          // another client code
      LoginText(LoginLine("081123456789012")),   // 12 characters of number
      LoginText("0814711!2#128$1.6"),
      LoginText("0814711!2#128$()"),
      LoginText("0814711#128$(1.6)"),
  };
  for (const std::string &text : cases) {
    Start();
    EXPECT_EQ(Say(text), kNak) << text;
    EXPECT_EQ(Last().verdict, Verdict::kBadLogin) << text;
    EXPECT_EQ(Call().customer, "");
    EXPECT_EQ(Call().naks, 1);
    HangUp();
  }
  // Upper-case digits only differ from the CRC text when it has letters.
  if (upper != crc) {
    Start();
    EXPECT_EQ(Say(line + " " + upper + "\n"), kNak);
  }
}

TEST_F(ServiceTest, LoginAfterNaksIsAccepted) {
  Start();
  EXPECT_EQ(Say(LoginText(kLine).replace(0, 1, "1")), kNak);
  EXPECT_EQ(Say(LoginText(kLine)), kOk);
  EXPECT_EQ(Call().customer, "0814711");
  EXPECT_EQ(Call().naks, 1);
}

TEST_F(ServiceTest, LoginRepeatsAreAnsweredAgainUntilTheFirstBlock) {
  Start();
  std::string key = LogIn();
  EXPECT_EQ(Say(LoginText(kLine)), kOk);
  // A garbled repeat gets no NAK: the library could take it for the answer
  // to its first block.
  EXPECT_EQ(Say(LoginText(kLine).replace(2, 1, "x")), "");
  EXPECT_EQ(Last().verdict, Verdict::kBadLogin);
  EXPECT_EQ(Last().reply, Reply::kNone);
  EXPECT_EQ(Say(Block(Text(103), key)), kAck);
  // Once blocks have begun, every line is a block.
  EXPECT_EQ(Say(LoginText(kLine)), kNak);
  EXPECT_EQ(Last().verdict, Verdict::kBadBlock);
  EXPECT_EQ(Say(Block("", key)), kAck);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kComplete);
  EXPECT_EQ(Call().data, Text(103));
  EXPECT_EQ(Call().naks, 1);
}

TEST_F(ServiceTest, CardArrivesByteForByteInEveryPacking) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    int packing, blocksize;
    std::string card;
  } cases[] = {
      {1, 128, binary + binary},
      {2, 128, binary + binary},
      {1, 1000, Text(3000) + binary},   // a block size that is no multiple of 8
      {2, 2048, Text(5000) + binary},
      // Unpacked, a high data byte could be masked into a line feed.
      {0, 128, Text(700)},
      {9, 256, Text(700)},
  };
  for (const Case &c : cases) {
    Start({.packing = c.packing});
    std::string line = LoginLine("0814711", 2, c.blocksize);
    std::string key = LogIn(line);
    SendCard(c.card, key, c.blocksize, c.packing);
    HangUp();
    EXPECT_EQ(Call().outcome, Outcome::kComplete) << "packing " << c.packing;
    EXPECT_EQ(Call().data, c.card) << "packing " << c.packing;
    EXPECT_EQ(Call().naks, 0);
    size_t blocks = c.card.size() / Most(c.blocksize, c.packing) + 1;
    EXPECT_EQ(Call().blocks, static_cast<int>(blocks));
  }
  EXPECT_EQ(service.Cards().size(), std::size(cases));
}

TEST_F(ServiceTest, FullBlockOfVariantOneFillsTheBlockSize) {
  // The test's encoder against the sizes the sender relies on.
  EXPECT_EQ(Block(Text(103), "1").size(), 128u);
  EXPECT_EQ(Block("", "1").size(), 11u);
}

// The other side of the wire, as the library writes it: its own encoder
// and the test's must agree for the service to be tested at all.
TEST_F(ServiceTest, ReadsBlocksAsTheLibraryEncodesThem) {
  std::string data;
  for (int i = 0; i < 103; ++i) data += static_cast<char>(i * 37 + 5);
  for (int packing : {1, 2, 0}) {
    Start({.packing = packing});
    std::string key = LogIn();
    // Unpacked, high bytes could mask into a line feed. A full block, so
    // that the card goes on after it.
    std::string first = packing ? data : Text(Most(128, 0));
    ASSERT_EQ(PackBufferAlloc(128), 0);
    for (const std::string &block : {first, std::string("tail")}) {
      std::vector<uint8_t> buffer(256 + 1);
      std::copy(block.begin(), block.end(), buffer.begin());
      size_t length = block.size();
      char keyBuffer[12] = {};
      key.copy(keyBuffer, sizeof keyBuffer - 1);
      EncodeBlock(buffer.data(), &length, keyBuffer, packing);
      std::string line(buffer.begin(), buffer.begin() + length);
      EXPECT_EQ(line, Block(block, key, packing)) << "packing " << packing;
      EXPECT_EQ(Say(line), kAck) << "packing " << packing;
    }
    PackBufferFree();
    HangUp();
    EXPECT_EQ(Call().data, first + "tail");
    EXPECT_EQ(Call().outcome, Outcome::kComplete);
  }
}

TEST_F(ServiceTest, ShortKeyMasksWithItsOwnLength) {
  // A login line whose CRC has leading zero digits gives a shorter key.
  std::string line;
  for (int n = 0; line.empty() || Hex(line, false).size() == 8; ++n) line = LoginLine("081" + std::to_string(n));
  Start();
  std::string key = LogIn(line);
  ASSERT_LT(key.size(), 8u);
  SendCard(Text(250), key);
  HangUp();
  EXPECT_EQ(Call().data, Text(250));
}

TEST_F(ServiceTest, HowTheCardEnds) {
  struct Case {
    const char *what;
    int packing;
    std::vector<size_t> blocks;
    bool endBlock;
    Outcome outcome;
  } cases[] = {
      {"short last block", 1, {103, 102}, false, Outcome::kComplete},
      {"one byte", 1, {1}, false, Outcome::kComplete},
      {"full last block, no end block", 1, {103, 103}, false, Outcome::kPartial},
      {"full last block and end block", 1, {103, 103}, true, Outcome::kComplete},
      {"unpacked short last block", 0, {118}, false, Outcome::kComplete},
      {"unpacked full last block", 0, {119}, false, Outcome::kPartial},
      {"empty card", 1, {}, true, Outcome::kComplete},
      {"login only", 1, {}, false, Outcome::kPartial},
  };
  for (const Case &c : cases) {
    Start({.packing = c.packing});
    std::string key = LogIn(), card;
    for (size_t size : c.blocks) {
      std::string data = Text(size, static_cast<unsigned>(card.size()));
      EXPECT_EQ(Say(Block(data, key, c.packing)), kAck) << c.what;
      card += data;
    }
    if (c.endBlock) {
      EXPECT_EQ(Say(Block("", key, c.packing)), kAck) << c.what;
      EXPECT_EQ(Last().verdict, Verdict::kEndBlock);
    }
    HangUp();
    EXPECT_EQ(Call().outcome, c.outcome) << c.what;
    EXPECT_EQ(Call().data, card) << c.what;
  }
}

// A block the sender's read cut short: the 103 bytes it took held 17 CR LF
// pairs, each delivered as a line feed alone.
std::string CutByCrLf() {
  std::string data;
  for (int i = 0; i < 17; ++i) data += "abcd\n";
  return data + "a";
}

TEST_F(ServiceTest, ShortBlockIsNotTheLastWhenAnotherFollowed) {
  Start({.nakBlock = {{2, service::kAlways}}});
  std::string key = LogIn();
  ASSERT_EQ(CutByCrLf().size(), 86u);
  EXPECT_EQ(Say(Block(CutByCrLf(), key)), kAck);   // short: a card with CR LF pairs
  EXPECT_EQ(Say(Block(Text(103), key)), kNak);
  EXPECT_EQ(Last().verdict, Verdict::kBlock);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
  EXPECT_EQ(Call().data, CutByCrLf());
  EXPECT_TRUE(service.Cards().empty());
}

TEST_F(ServiceTest, ShortBlockNoReadCouldCutShortEndsTheCard) {
  Start();
  std::string key = LogIn();
  EXPECT_EQ(Say(Block(Text(50), key)), kAck);   // too few line feeds to be a read cut short
  EXPECT_EQ(Say(Block(Text(103), key)), kNak);
  EXPECT_EQ(Last().verdict, Verdict::kOutOfTurn);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kComplete);
  EXPECT_EQ(Call().data, Text(50));
}

TEST_F(ServiceTest, CardWithCrLfPairsGoesOnPastItsShortBlocks) {
  int done = 0;
  std::string kept;
  service.OnCardDone([&](const service::CallRecord &call) {
    ++done;
    kept = call.data;
    return Keeping::kKept;
  });
  Start();
  std::string key = LogIn();
  EXPECT_EQ(Say(Block(CutByCrLf(), key)), kAck);
  EXPECT_EQ(Say(Block("end\n", key)), kAck);
  EXPECT_EQ(Last().verdict, Verdict::kBlock);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kComplete);
  EXPECT_EQ(Call().data, CutByCrLf() + "end\n");
  EXPECT_EQ(Call().blocks, 2);
  // Each short block could have been the last: the card was kept at each.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(kept, CutByCrLf() + "end\n");
}

// Once the ACK that ends the card went out, what follows on the line is
// answered as out of turn, or as a copy of the last block, and the card
// stays as it was; it is handed on to be kept once.
TEST_F(ServiceTest, CardReportedTakenStaysTaken) {
  struct Case {
    const char *what;
    std::vector<std::string> card;   // the blocks' data, each acknowledged
  } cards[] = {
      {"short last block", {Text(103), Text(40, 3)}},
      {"end block", {Text(103), ""}},
  };
  struct After {
    const char *what;
    std::string line;   // "copy": the last block again
    std::string answer;
    Verdict verdict;
  } afters[] = {
      {"a stray line feed", "\n", kNak, Verdict::kOutOfTurn},
      {"garbage", "\x81\x82\x83\n", kNak, Verdict::kOutOfTurn},
      {"a login text", LoginText(kLine), kNak, Verdict::kOutOfTurn},
      {"a further block", "further", kNak, Verdict::kOutOfTurn},
      {"a broken copy", "broken", kNak, Verdict::kOutOfTurn},
      {"the copy", "copy", kAck, Verdict::kBlock},
  };
  for (const Case &c : cards) {
    for (const After &a : afters) {
      SCOPED_TRACE(std::string(c.what) + ", then " + a.what);
      int done = 0;
      service.OnCardDone([&](const service::CallRecord &call) {
        ++done;
        EXPECT_EQ(call.outcome, Outcome::kComplete);
        return Keeping::kKept;
      });
      Start();
      std::string key = LogIn(), card;
      for (const std::string &data : c.card) {
        EXPECT_EQ(Say(Block(data, key)), kAck);
        card += data;
      }
      std::string last = Block(c.card.back(), key), line = a.line;
      if (line == "copy") line = last;
      if (line == "further") line = Block(Text(20, 9), key);
      if (line == "broken") line = last.substr(0, 3) + "\n";
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Say(line), a.answer);
        EXPECT_EQ(Last().verdict,
                  c.card.back().empty() && a.verdict == Verdict::kBlock ? Verdict::kEndBlock : a.verdict);
      }
      HangUp();
      EXPECT_EQ(Call().outcome, Outcome::kComplete);
      EXPECT_EQ(Call().data, card);
      EXPECT_EQ(Call().blocks, static_cast<int>(c.card.size()));
      EXPECT_EQ(done, 1);
    }
  }
  service.OnCardDone(nullptr);
}

TEST_F(ServiceTest, CardNotKeptIsNotAcknowledged) {
  service.OnCardDone([](const service::CallRecord &) { return Keeping::kNotKept; });
  Start();
  std::string key = LogIn();
  EXPECT_EQ(Say(Block(Text(103), key)), kAck);
  EXPECT_EQ(Say(Block(Text(40), key)), "");
  EXPECT_EQ(link.hangUps, 1);
  EXPECT_TRUE(Call().hungUp);
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
  EXPECT_EQ(Call().data, Text(103));
  EXPECT_EQ(Call().blocks, 1);
}

// A card kept beside the call: its ending ACK, and the answers after it,
// wait for the keeping; kept, they go out in their order; not kept, the
// service hangs up; a call that ends while it waits is partial, and a
// keeping that comes after that changes nothing.
TEST_F(ServiceTest, CardKeptLaterIsAcknowledgedOnlyOnceKept) {
  enum class Then { kKept, kNotKept, kCallerHangsUp };
  for (Then then : {Then::kKept, Then::kNotKept, Then::kCallerHangsUp}) {
    SCOPED_TRACE(static_cast<int>(then));
    int asked = 0;
    service.OnCardDone([&](const service::CallRecord &call) {
      ++asked;
      EXPECT_EQ(call.data, Text(103) + Text(40));
      return Keeping::kLater;
    });
    Start();
    link.hangUps = 0;
    std::string key = LogIn();
    EXPECT_EQ(Say(Block(Text(103), key)), kAck);
    std::string last = Block(Text(40), key);
    EXPECT_EQ(Say(last), "");
    EXPECT_EQ(service.NextEvent(), hayes::kNever);   // nothing due by time while the card waits
    EXPECT_EQ(Say(last), "");                        // the caller's copy, its answer behind the first
    EXPECT_EQ(Call().outcome, Outcome::kOpen);
    EXPECT_EQ(Call().data, Text(103));
    link.sent.clear();
    if (then == Then::kCallerHangsUp) {
      HangUp();
      service.CardKept(true, now);
      EXPECT_EQ(link.sent, "");
      EXPECT_EQ(Call().outcome, Outcome::kPartial);
      EXPECT_EQ(Call().data, Text(103));
    } else {
      service.CardKept(then == Then::kKept, now);
      EXPECT_EQ(link.sent, then == Then::kKept ? kAck + kAck : "");
      EXPECT_EQ(link.hangUps, then == Then::kKept ? 0 : 1);
      if (then == Then::kKept) HangUp();
      EXPECT_EQ(Call().outcome, then == Then::kKept ? Outcome::kComplete : Outcome::kPartial);
      EXPECT_EQ(Call().data, then == Then::kKept ? Text(103) + Text(40) : Text(103));
    }
    EXPECT_EQ(asked, 1);
  }
  service.OnCardDone(nullptr);
}

// Each field within what the library can send: a login line longer than
// the driver's 79 characters (so a version of more than 63 characters with
// this customer), a block carrying more than its announced size holds.
TEST_F(ServiceTest, FieldsAreHeldToTheirLimits) {
  std::string base = "0814711!2#128$(";
  std::string fits = base + std::string(63, '9') + ")";
  ASSERT_EQ(fits.size(), 79u);
  Start();
  EXPECT_EQ(Say(LoginText(fits)), kOk);
  EXPECT_EQ(Call().version, std::string(63, '9'));
  HangUp();
  for (size_t version : {64, 100000}) {
    Start();
    EXPECT_EQ(Say(LoginText(base + std::string(version, '9') + ")")), kNak) << version;
    EXPECT_EQ(Last().verdict, Verdict::kBadLogin);
    EXPECT_EQ(Call().version, "");
    EXPECT_LE(Last().line.size(), 88u);   // the longest login text
    EXPECT_EQ(Last().length, base.size() + version + 2 + Hex(base + std::string(version, '9') + ")", false).size());
    HangUp();
  }
  struct Case {
    int packing;
    size_t data;
    std::string answer;
  } cases[] = {
      {1, 103, kAck}, {1, 104, kNak}, {1, 4370, kNak},   // 5,004 bytes on the line
      {2, 103, kAck}, {2, 104, kNak}, {0, 119, kAck},  {0, 120, kNak},
  };
  for (const Case &c : cases) {
    Start({.packing = c.packing});
    std::string key = LogIn();
    std::string block = Block(Text(c.data), key, c.packing);
    EXPECT_EQ(Say(block), c.answer) << c.data << " bytes, packing " << c.packing;
    EXPECT_EQ(Last().verdict, c.answer == kAck ? Verdict::kBlock : Verdict::kBadBlock);
    EXPECT_EQ(Last().length, block.size() - 1);
    EXPECT_LE(Last().line.size(), 128u);
    HangUp();
    EXPECT_EQ(Call().data, c.answer == kAck ? Text(c.data) : "");
  }
}

// A call in which every line heard is a bare line feed keeps nothing per
// line without history, and the finished call is forgotten once handed on.
TEST_F(ServiceTest, WithoutHistoryOnlyTheVerdictIsKept) {
  std::vector<service::CallRecord> ended;
  std::vector<Verdict> heard;
  service.OnCallEnded([&](const service::CallRecord &call) { ended.push_back(call); });
  service.OnHeard([&](const service::CallRecord &, const service::Exchange &ex) { heard.push_back(ex.verdict); });
  Start({}, {.keepHistory = false});
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(Say("\n"), kNak);
  std::string key = LogIn();
  SendCard(Text(300), key);
  ASSERT_EQ(service.Calls().size(), 1u);
  EXPECT_TRUE(Call().exchanges.empty());
  EXPECT_EQ(Call().data, Text(300));
  HangUp();
  EXPECT_TRUE(service.Calls().empty());
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].outcome, Outcome::kComplete);
  EXPECT_EQ(ended[0].data, Text(300));
  EXPECT_EQ(ended[0].naks, 1000);
  EXPECT_TRUE(ended[0].exchanges.empty());
  ASSERT_EQ(heard.size(), 1000u + 1 + 3);
  EXPECT_EQ(heard[0], Verdict::kBadLogin);
  EXPECT_EQ(heard[1000], Verdict::kLogin);
  EXPECT_EQ(heard.back(), Verdict::kBlock);
  service.OnCallEnded(nullptr);
  service.OnHeard(nullptr);
}

TEST_F(ServiceTest, DamagedBlockIsNakedAndAppendedOnceWhenSentAgain) {
  Start();
  std::string key = LogIn();
  std::string good = Block(Text(103), key);
  std::string flipped = good;
  flipped[40] ^= 0x01;   // a data bit
  std::string unpackable = good;
  unpackable[good.size() - 2] ^= 0x01;   // variant 1's final 0
  std::string lost = good;
  lost.erase(10, 1);
  const std::string damaged[] = {flipped, unpackable, lost, Block(Text(103), "abc"), "\x80\n"};
  for (const std::string &line : damaged) {
    EXPECT_EQ(Say(line), kNak);
    EXPECT_EQ(Last().verdict, Verdict::kBadBlock);
    EXPECT_EQ(Last().block, 1);
  }
  EXPECT_EQ(Say(good), kAck);
  EXPECT_EQ(Last().block, 1);
  EXPECT_EQ(Say(Block("end", key)), kAck);
  EXPECT_EQ(Last().block, 2);
  HangUp();
  EXPECT_EQ(Call().data, Text(103) + "end");
  EXPECT_EQ(Call().naks, 5);
  EXPECT_EQ(Call().blocks, 2);
  EXPECT_EQ(Call().outcome, Outcome::kComplete);
}

TEST_F(ServiceTest, BlocksOutOfTurnAreNaked) {
  Start();
  std::string key = Hex(kLine, false);
  EXPECT_EQ(Say(Block("early", key)), kNak);
  EXPECT_EQ(Last().verdict, Verdict::kOutOfTurn);
  LogIn();
  EXPECT_EQ(Say(Block("", key)), kAck);
  // The end block again, as after an ACK the library missed, and data.
  EXPECT_EQ(Say(Block("", key)), kAck);
  EXPECT_EQ(Say(Block("late", key)), kNak);
  EXPECT_EQ(Last().verdict, Verdict::kOutOfTurn);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kComplete);
  EXPECT_EQ(Call().data, "");
  EXPECT_EQ(Call().blocks, 1);
}

TEST_F(ServiceTest, LineDropMidCardIsPartial) {
  Start();
  std::string key = LogIn();
  std::string card = Text(300);
  EXPECT_EQ(Say(Block(card.substr(0, 103), key)), kAck);
  EXPECT_EQ(Say(Block(card.substr(103, 103), key)), kAck);
  HangUp();
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
  EXPECT_EQ(Call().data, card.substr(0, 206));
  EXPECT_EQ(Call().ended, now);
  EXPECT_FALSE(Call().hungUp);
  EXPECT_TRUE(service.Cards().empty());
  // Nothing more is heard or answered on the call that ended.
  EXPECT_EQ(Say(Block(card.substr(206), key)), "");
}

TEST_F(ServiceTest, CallWithoutLoginIsPartial) {
  Start();
  HangUp();
  ASSERT_EQ(service.Calls().size(), 1u);
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
  EXPECT_EQ(Call().customer, "");
}

TEST_F(ServiceTest, EveryCallIsRecordedAndHandedOnOnce) {
  std::vector<service::CallRecord> handed;
  service.OnCallEnded([&](const service::CallRecord &call) { handed.push_back(call); });
  Start();
  uint64_t first = now;
  SendCard("first card", LogIn());
  EXPECT_EQ(Call().outcome, Outcome::kOpen);
  HangUp();
  uint64_t firstEnd = now;
  now += 60000;
  Start();
  LogIn(LoginLine("081NO_ID"));
  // A modem that calls again has lost the call before.
  Start();
  SendCard("third", LogIn());
  HangUp();

  const std::vector<service::CallRecord> &calls = service.Calls();
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(calls[0].started, first);
  EXPECT_EQ(calls[0].ended, firstEnd);
  EXPECT_EQ(handed[0].data, "first card");
  EXPECT_EQ(handed[1].customer, "081NO_ID");
  EXPECT_EQ(handed[1].outcome, Outcome::kPartial);
  EXPECT_EQ(handed[2].outcome, Outcome::kComplete);
  EXPECT_EQ(service.Cards(), (std::vector<std::string>{"first card", "third"}));
}

TEST_F(ServiceTest, LoginNaksEvenWhenRight) {
  Start({.loginNaks = 3});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Say(LoginText(kLine)), kNak) << i;
  EXPECT_EQ(Last().verdict, Verdict::kLogin);
  EXPECT_EQ(Say(LoginText(kLine)), kOk);
  EXPECT_EQ(Call().naks, 3);
  // The next call is refused again.
  HangUp();
  Start(service.Faults());
  EXPECT_EQ(Say(LoginText(kLine)), kNak);
}

TEST_F(ServiceTest, SilentServiceAnswersNothingAndAcceptsNothing) {
  Start({.silent = true});
  std::string key = Hex(kLine, false);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Say(LoginText(kLine)), "");
  EXPECT_EQ(Say(Block("data", key)), "");
  EXPECT_EQ(service.NextEvent(), hayes::kNever);
  HangUp();
  EXPECT_EQ(Call().exchanges.size(), 21u);
  EXPECT_EQ(Call().exchanges[0].verdict, Verdict::kLogin);
  EXPECT_EQ(Call().customer, "0814711");   // heard, though never answered
  EXPECT_EQ(Call().data, "");
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
}

TEST_F(ServiceTest, SilentAfterLogin) {
  Start({.silentAfterLogin = true});
  std::string key = LogIn();
  EXPECT_EQ(Say(LoginText(kLine)), "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Say(Block("data", key)), "");
    EXPECT_EQ(Last().verdict, Verdict::kBlock);
    EXPECT_EQ(Last().reply, Reply::kNone);
    EXPECT_EQ(Last().block, 1);
  }
  HangUp();
  EXPECT_EQ(Call().blocks, 0);
  EXPECT_EQ(Call().data, "");
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
}

TEST_F(ServiceTest, BlockNakScripts) {
  const int always = service::kAlways;
  struct Case {
    const char *what;
    service::Faults faults;
    std::vector<std::string> answers;   // to blocks 1, 2, 3 (short), each sent until ACKed, at most 4 times
    Outcome outcome;
  } cases[] = {
      {"block 2 twice", {.nakBlock = {{2, 2}}}, {kAck, kNak + kNak + kAck, kAck}, Outcome::kComplete},
      {"block 2 always", {.nakBlock = {{2, always}}}, {kAck, kNak + kNak + kNak + kNak}, Outcome::kPartial},
      {"each block once", {.nakEachBlock = 1}, {kNak + kAck, kNak + kAck, kNak + kAck}, Outcome::kComplete},
      {"every block always", {.nakEachBlock = always}, {kNak + kNak + kNak + kNak}, Outcome::kPartial},
      {"block 3 spared",
       {.nakEachBlock = 1, .nakBlock = {{3, 0}}},
       {kNak + kAck, kNak + kAck, kAck},
       Outcome::kComplete},
  };
  std::string card = Text(250);
  for (const Case &c : cases) {
    Start(c.faults);
    std::string key = LogIn();
    std::string heard;
    int naks = 0;
    for (size_t b = 0; b < c.answers.size(); ++b) {
      std::string answers;
      for (int tries = 0; tries < 4 && answers.find(kAck) == std::string::npos; ++tries) {
        answers += Say(Block(card.substr(b * 103, 103), key));
        EXPECT_EQ(Last().block, static_cast<int>(b + 1)) << c.what;
        EXPECT_EQ(Last().verdict, Verdict::kBlock) << c.what;
      }
      EXPECT_EQ(answers, c.answers[b]) << c.what << ", block " << b + 1;
      naks += static_cast<int>(std::count(answers.begin(), answers.end(), service::kNak));
      if (answers.find(kAck) != std::string::npos) heard += card.substr(b * 103, 103);
    }
    HangUp();
    EXPECT_EQ(Call().data, heard) << c.what;
    EXPECT_EQ(Call().naks, naks) << c.what;
    EXPECT_EQ(Call().outcome, c.outcome) << c.what;
  }
}

TEST_F(ServiceTest, DropsTheLineAfterBlock) {
  struct Case {
    int dropAfter;
    std::string data;
    Outcome outcome;
  } cases[] = {
      {1, Text(103), Outcome::kPartial}, {2, Text(103) + Text(50, 2), Outcome::kComplete},   // the short last block
  };
  for (const Case &c : cases) {
    link.hangUps = 0;
    Start({.dropAfterBlock = c.dropAfter});
    std::string key = LogIn();
    EXPECT_EQ(Say(Block(Text(103), key)), kAck);
    EXPECT_EQ(Say(Block(Text(50, 2), key)), c.dropAfter == 1 ? "" : kAck);
    EXPECT_EQ(link.hangUps, 1);
    EXPECT_TRUE(Call().hungUp);
    EXPECT_EQ(Call().data, c.data);
    EXPECT_EQ(Call().outcome, c.outcome) << "after block " << c.dropAfter;
    // A late word of the call's end changes nothing.
    uint64_t ended = Call().ended;
    HangUp();
    EXPECT_EQ(Call().ended, ended);
    EXPECT_EQ(link.hangUps, 1);
  }
  EXPECT_EQ(service.Calls().size(), 2u);
}

TEST_F(ServiceTest, DropsTheLineOnlyOnceTheBlockIsAcknowledged) {
  Start({.nakBlock = {{1, 1}}, .dropAfterBlock = 1});
  std::string key = LogIn();
  EXPECT_EQ(Say(Block("x", key)), kNak);
  EXPECT_EQ(link.hangUps, 0);
  EXPECT_EQ(Say(Block("x", key)), kAck);
  EXPECT_EQ(link.hangUps, 1);
}

TEST_F(ServiceTest, GarbledAnswers) {
  Start({.garble = {0, 2}});
  std::string key = Hex(kLine, false);
  std::string garbledOk;
  for (char c : kOk) garbledOk += static_cast<char>(c ^ 0x40);
  EXPECT_EQ(Say(LoginText(kLine)), garbledOk);
  EXPECT_EQ(Say(LoginText(kLine)), kOk);   // the library did not read the first
  EXPECT_EQ(Say(Block("data", key)), "F");
  // The service acknowledged it, whatever reached the library.
  EXPECT_EQ(Last().reply, Reply::kAck);
  EXPECT_EQ(Last().sent, "F");
  EXPECT_EQ(Call().data, "data");
  // A copy, as after an ACK garbled into a NAK: ACK again, nothing added.
  EXPECT_EQ(Say(Block("data", key)), kAck);
  EXPECT_EQ(Call().data, "data");

  // A mask that turns an ACK into a NAK.
  Start({.garble = {1}, .garbleMask = 0x06 ^ 0x15});
  LogIn();
  EXPECT_EQ(Say(Block("data", key)), kNak);
  EXPECT_EQ(Last().reply, Reply::kAck);
}

TEST_F(ServiceTest, SlowAnswersGoOutAfterTheDelay) {
  Start({.delay = 1500});
  uint64_t t0 = now;
  EXPECT_EQ(Say(LoginText(kLine)), "");
  EXPECT_EQ(service.NextEvent(), t0 + 1500);
  // The library repeats its login after a second without answer.
  now = t0 + 1000;
  EXPECT_EQ(Say(LoginText(kLine)), "");
  EXPECT_EQ(RunTo(t0 + 1499), "");
  EXPECT_EQ(RunTo(t0 + 1500), kOk);
  EXPECT_EQ(service.NextEvent(), t0 + 2500);
  EXPECT_EQ(Call().exchanges[0].sentAt, t0 + 1500);
  // The first block crosses the repeat's answer.
  now = t0 + 1600;
  std::string key = Hex(kLine, false);
  EXPECT_EQ(Say(Block("data", key)), "");
  EXPECT_EQ(RunTo(t0 + 2500), kOk);
  EXPECT_EQ(RunTo(t0 + 3100), kAck);
  EXPECT_EQ(Call().exchanges[2].heardAt, t0 + 1600);
  EXPECT_EQ(Call().exchanges[2].sentAt, t0 + 3100);
  EXPECT_EQ(Call().data, "data");
  EXPECT_EQ(service.NextEvent(), hayes::kNever);
}

TEST_F(ServiceTest, CallEndingBeforeAnAnswerWentOutDidNotAcknowledge) {
  Start({.delay = 1000});
  std::string key = Hex(kLine, false);
  Say(LoginText(kLine));
  RunTo(now + 1000);
  EXPECT_EQ(Say(Block("last", key)), "");
  HangUp();
  EXPECT_EQ(Last().reply, Reply::kAck);
  EXPECT_EQ(Last().sentAt, hayes::kNever);
  EXPECT_EQ(Call().data, "");
  EXPECT_EQ(Call().blocks, 0);
  EXPECT_EQ(Call().outcome, Outcome::kPartial);
  EXPECT_EQ(service.NextEvent(), hayes::kNever);
}

}   // namespace
