// The cards command of korvel-line and korvel-service, run as the programs
// themselves against a store the test fills: the text listing, --list, ID,
// and the JSON export, which python3's strict parser reads back (UTF-8,
// JSON, no key twice) together with the base64 of each card and, as a second
// opinion on the text of a card, python's own Windows-1252 codec.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "run_tool.h"
#include "store.h"
#include "store_calls.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Flattens the document on stdin to a line per value: its path, a type
// letter (s string, n number, b bool, z null) and the value's UTF-8 in hex.
// A *_base64 value also gives the bytes it stands for (".bytes") and those bytes read
// through python's cp1252, the five bytes it leaves undefined passing as
// the C1 controls of the same value (".cp1252").
constexpr char kFlatten[] = R"(
import base64, codecs, json, sys
codecs.register_error('c1', lambda e: (chr(e.object[e.start]), e.start + 1))
def unique(pairs):
    if len({k for k, _ in pairs}) != len(pairs): raise ValueError('a key twice')
    return dict(pairs)
def refuse(name): raise ValueError(name)
def put(path, kind, text): print(path, kind, text.encode('utf-8').hex())
def flat(path, v):
    if isinstance(v, dict):
        for k, x in v.items(): flat(path + '.' + k if path else k, x)
    elif isinstance(v, list):
        for i, x in enumerate(v): flat(path + '.' + str(i), x)
    elif isinstance(v, str):
        put(path, 's', v)
        if path.endswith('_base64'):
            raw = base64.b64decode(v, validate=True)
            print(path + '.bytes', 's', raw.hex())
            put(path + '.cp1252', 's', raw.decode('cp1252', 'c1'))
    elif v is None: put(path, 'z', 'null')
    elif isinstance(v, bool): put(path, 'b', json.dumps(v))
    else: put(path, 'n', json.dumps(v))
flat('', json.loads(sys.stdin.buffer.read().decode('utf-8'), object_pairs_hook=unique, parse_constant=refuse))
)";

std::string FromHex(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Hex(const std::string &bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

class CardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir);
    db = dir / "service.db";
  }

  int Run(const std::vector<std::string> &args, const fs::path &input = "/dev/null") {
    return RunTool(args, dir, &out, &err, input);
  }

  // `program cards ARGS --db DB`.
  int Cards(const char *program, std::vector<std::string> args, const fs::path &store) {
    args.insert(args.begin(), {program, "cards", "--db", store.string()});
    return Run(args);
  }

  // The JSON document of `program cards --json ARGS`, flattened: path to
  // type letter, ':' and value (a string's own UTF-8). Empty when the
  // command failed or its output is not strict JSON in UTF-8.
  std::map<std::string, std::string> Json(const char *program, std::vector<std::string> args,
                                          const fs::path &store) {
    std::map<std::string, std::string> doc;
    args.push_back("--json");
    EXPECT_EQ(Cards(program, args, store), 0) << err;
    fs::path document = dir / "document";
    WriteFileText(document.string(), out);
    // Control characters, C1 ones included, are all escaped: the raw
    // document holds none but its own line ends.
    for (size_t i = 0; i < out.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7F) << "byte " << i;
      EXPECT_FALSE(c == 0xC2 && i + 1 < out.size() && (out[i + 1] & 0xE0) == 0x80 && (out[i + 1] & 0xFF) < 0xA0)
          << "C1 at " << i;
    }
    int rc = Run({"python3", "-c", kFlatten}, document);
    if (rc == 127) {
      missingPython = true;
      return doc;
    }
    EXPECT_EQ(rc, 0) << err << "\n" << ReadFileText(document.string());
    for (size_t at = 0; rc == 0 && at < out.size();) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      size_t a = line.find(' '), b = line.rfind(' ');
      doc[line.substr(0, a)] = line.substr(a + 1, b - a - 1) + ":" + FromHex(line.substr(b + 1));
    }
    return doc;
  }

  fs::path dir, db;
  std::string out, err;
  bool missingPython = false;
};

#define SKIP_WITHOUT_PYTHON() \
  if (missingPython) GTEST_SKIP() << "python3, which reads the JSON back, is not installed"

sim::CallRecord Complete(const std::string &card) {
  sim::CallRecord call;
  call.customer = "081777";
  call.protocol = 2;
  call.blocksize = 1024;
  call.version = "1.6";
  call.data = card;
  call.blocks = 1;
  call.outcome = sim::Outcome::kComplete;
  return call;
}

// Each card a complete call of its own; the text as it should read, where
// the row gives it, and in every row python's codec as a second opinion.
TEST_F(CardsTest, JsonGivesEachCardsExactBytesAndItsWindowsText) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  const struct {
    std::string bytes;
    const char *text;   // UTF-8; nullptr: python's codec alone
  } cards[] = {
      {"\x80", "\u20AC"},
      {"\xE9", "\u00E9"},
      {"\x81", "\u0081"},
      {"\x8D\x8F\x90\x9D", "\u008D\u008F\u0090\u009D"},   // the rest that Windows-1252 leaves undefined
      {"\x8A\x9F\xA0\xFF", "\u0160\u0178\u00A0\u00FF"},
      {std::string("a\0b", 3), nullptr},
      {"\"quoted\" C:\\KORVEL\\\r\n\tend\x1b[2J\x7f", "\"quoted\" C:\\KORVEL\\\r\n\tend\x1b[2J\x7f"},
      {"", ""},
      {everyByte, nullptr},
  };
  std::vector<sim::CallRecord> calls;
  for (const auto &c : cards) calls.push_back(Complete(c.bytes));
  ASSERT_TRUE(StoreCalls(calls, db));

  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    SCOPED_TRACE(program);
    std::map<std::string, std::string> doc = Json(program, {}, db);
    SKIP_WITHOUT_PYTHON();
    ASSERT_FALSE(doc.empty());
    for (size_t i = 0; i < std::size(cards); ++i) {
      SCOPED_TRACE("card " + std::to_string(i) + ": " + Hex(cards[i].bytes));
      std::string call = "calls." + std::to_string(i);
      EXPECT_EQ(doc[call + ".card_base64.bytes"], "s:" + cards[i].bytes);
      EXPECT_EQ(doc[call + ".card"], doc[call + ".card_base64.cp1252"]);
      if (cards[i].text) {
        EXPECT_EQ(doc[call + ".card"], std::string("s:") + cards[i].text);
      }
    }
    EXPECT_EQ(doc.count("calls." + std::to_string(std::size(cards))), 0u);
  }
}

// Every field of a call; a partial call and --list carry no card, ID picks
// one call; a caller's 8-bit and control bytes in its customer code and
// version are as safe as in its card.
TEST_F(CardsTest, JsonFieldsOfCompleteAndPartialCalls) {
  sim::CallRecord complete = Complete("Name: Ada\r\n");
  complete.customer = "08\x1b[31m1\xE9";
  complete.version = "1.6\"\\\a";
  complete.blocks = 3;
  complete.naks = 2;
  complete.started = 1000;
  complete.ended = 3045;   // 2.045 s: the milliseconds keep their zero
  sim::CallRecord partial = Complete("half a card");
  partial.outcome = sim::Outcome::kPartial;
  partial.hungUp = true;
  partial.customer = "081888";
  partial.protocol = 1;
  partial.blocksize = 128;
  partial.blocks = 2;
  partial.started = 7000;   // the service was killed: the call never got its end
  partial.ended = 0;
  ASSERT_TRUE(StoreCalls({complete, partial}, db));

  const std::map<std::string, std::string> first = {
      {"id", "n:1"},          {"outcome", "s:complete"}, {"customer", "s:08\x1b[31m1\u00E9"},
      {"protocol", "n:2"},    {"blocksize", "n:1024"},   {"version", "s:1.6\"\\\a"},
      {"bytes", "n:11"},      {"blocks", "n:3"},         {"naks", "n:2"},
      {"seconds", "n:2.045"}, {"hung_up", "b:false"},    {"card", "s:Name: Ada\r\n"},
      {"card_base64", "s:TmFtZTogQWRhDQo="},
  };
  const std::map<std::string, std::string> second = {
      {"id", "n:2"},         {"outcome", "s:partial"}, {"customer", "s:081888"},
      {"protocol", "n:1"},   {"blocksize", "n:128"},   {"version", "s:1.6"},
      {"bytes", "n:11"},     {"blocks", "n:2"},        {"naks", "n:0"},
      {"seconds", "z:null"}, {"hung_up", "b:true"},
  };
  const struct {
    std::vector<std::string> args;
    std::vector<const std::map<std::string, std::string> *> calls;
    bool cards;
  } cases[] = {
      {{}, {&first, &second}, true},
      {{"--list"}, {&first, &second}, false},
      {{"2"}, {&second}, true},
      {{"1", "--list"}, {&first}, false},
      {{"1"}, {&first}, true},
  };
  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(program) + " " + testing::PrintToString(c.args));
      std::map<std::string, std::string> doc = Json(program, c.args, db);
      SKIP_WITHOUT_PYTHON();
      EXPECT_EQ(doc["store"], "s:" + db.string());
      for (size_t i = 0; i < c.calls.size(); ++i) {
        std::map<std::string, std::string> want = *c.calls[i], got;
        if (!c.cards) {
          want.erase("card");
          want.erase("card_base64");
        }
        std::string prefix = "calls." + std::to_string(i) + ".";
        for (const auto &[path, value] : doc)
          if (path.rfind(prefix, 0) == 0 && path.find('.', prefix.size()) == std::string::npos)
            got[path.substr(prefix.size())] = value;
        EXPECT_EQ(got, want) << "call " << i;
      }
      EXPECT_EQ(doc.count("calls." + std::to_string(c.calls.size()) + ".id"), 0u);
    }
  }
}

// The store's path is the operator's, not Windows text: UTF-8 passes, and
// each byte that is not UTF-8 becomes U+FFFD, so the document stays UTF-8.
TEST_F(CardsTest, JsonStoreIsThePathInUtf8) {
  const struct {
    const char *name;
    const char *reads;
  } paths[] = {
      {"caf\xC3\xA9 \xF0\x9F\x93\x87.db", "caf\u00E9 \U0001F4C7.db"},
      {"\xFF\xE9.db", "\uFFFD\uFFFD.db"},
      {"\xC0\xAF\xE0\x80\xAF.db", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.db"},   // overlong
      {"\xED\xA0\x80.db", "\uFFFD\uFFFD\uFFFD.db"},                        // a surrogate
      {"\xF4\x90\x80\x80.db", "\uFFFD\uFFFD\uFFFD\uFFFD.db"},              // beyond U+10FFFF
      {"\xE2\x82.db", "\uFFFD\uFFFD.db"},                                  // cut short
      {"quote\" back\\slash\ttab.db", "quote\" back\\slash\ttab.db"},
  };
  for (const auto &p : paths) {
    SCOPED_TRACE(Hex(p.name));
    ASSERT_TRUE(StoreCalls({Complete("card")}, dir / p.name));
    std::map<std::string, std::string> doc = Json(KORVEL_LINE, {"--list"}, dir / p.name);
    SKIP_WITHOUT_PYTHON();
    EXPECT_EQ(doc["store"], "s:" + (dir / p.reads).string());
    EXPECT_EQ(doc["calls.0.id"], "n:1");
  }
}

// The text listing and --list, alike from both programs, and the answers to
// what cannot be shown.
TEST_F(CardsTest, TextListingAndRefusalsOfBothPrograms) {
  sim::CallRecord partial = Complete("half a card");
  partial.outcome = sim::Outcome::kPartial;
  partial.started = 7000;
  ASSERT_TRUE(StoreCalls({Complete("Name: Ren\xE9\r\n"), partial}, db));
  const char *summaries =
      "call 1: complete, customer 081777, protocol 2, block size 1024, version 1.6, 12 bytes in 1 blocks, 0 NAKs, "
      "0.0 s\n"
      "call 2: partial, customer 081777, protocol 2, block size 1024, version 1.6, 11 bytes in 1 blocks, 0 NAKs, "
      "its end not stored\n";

  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(Cards(program, {}, db), 0) << err;
    EXPECT_NE(out.find("---\nName: Ren\\xE9\r\n--- end of the card ---\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("half a card"), std::string::npos) << out;
    ASSERT_EQ(Cards(program, {"--list"}, db), 0) << err;
    EXPECT_EQ(out, summaries);
    ASSERT_EQ(Cards(program, {"--list", "2"}, db), 0) << err;
    EXPECT_EQ(out, std::string(summaries).substr(std::string(summaries).find("call 2")));

    std::string name = fs::path(program).filename().string();
    const struct {
      std::vector<std::string> args;
      int status;
      std::string says;   // on stderr
    } cases[] = {
        {{"3", "--json"}, 1, name + ": no call 3 in " + db.string()},
        {{"--db", (dir / "none.db").string(), "--json"}, 1, name + ": no store at " + (dir / "none.db").string()},
        {{"--jsn"}, 2, name + " cards: --jsn: not an option or a call number"},
        {{"1", "2"}, 2, name + " cards: 2: not an option or a call number"},
        {{"--db"}, 2, name + " cards: --db: the path is missing"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.says);
      EXPECT_EQ(Cards(program, c.args, db), c.status);
      EXPECT_EQ(out, "");   // nothing half done for another system to read
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_EQ(err.find("usage: " + name + " cards [--db PATH] [--list] [--json] [ID]\n") != std::string::npos,
                c.status == 2)
          << err;
    }
    EXPECT_FALSE(fs::exists(dir / "none.db"));   // looking does not make a store
    ASSERT_EQ(Run({program, "cards", "--help"}), 0);
    EXPECT_EQ(out.rfind("usage: " + name + " cards [--db PATH] [--list] [--json] [ID]\n", 0), 0u) << out;
  }
}

}  // namespace
