// The cards command of korvel-line and korvel-service, run as the programs
// themselves against a store the test fills: the text listing, --list, ID,
// --since, the CSV table and the JSON export, which python3's strict parser
// reads back (UTF-8, JSON, no key twice) together with the base64 of each
// card and, as a second opinion on the text of a card, python's own
// Windows-1252 codec. And korvel-service's backup of a store, taken while
// calls are being stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service/store/store.h"
#include "tests/posix/service/run_tool.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/service/store_calls.h"
#include "tests/support.h"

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
  std::map<std::string, std::string> Json(const char *program, std::vector<std::string> args, const fs::path &store) {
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

service::CallRecord Complete(const std::string &card) {
  service::CallRecord call;
  call.customer = "081777";
  call.protocol = 2;
  call.blocksize = 1024;
  call.version = "1.6";
  call.data = card;
  call.blocks = 1;
  call.outcome = service::Outcome::kComplete;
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
  std::vector<service::CallRecord> calls;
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
  service::CallRecord complete = Complete("Name: Ada\r\n");
  complete.customer = "08\x1b[31m1\xE9";
  complete.version = "1.6\"\\\a";
  complete.blocks = 3;
  complete.naks = 2;
  complete.started = 1000;
  complete.ended = 3045;   // 2.045 s: the milliseconds keep their zero
  complete.address = "tcp:127.0.0.1:40312";
  complete.startedAt = 1798261200000;   // 2026-12-26T05:00:00Z
  complete.endedAt = 1798261202045;
  service::CallRecord partial = Complete("half a card");
  partial.outcome = service::Outcome::kPartial;
  partial.hungUp = true;
  partial.customer = "081888";
  partial.protocol = 1;
  partial.blocksize = 128;
  partial.blocks = 2;
  partial.started = 7000;   // the service was killed: the call never got its end
  partial.ended = 0;
  partial.address = "COM1";
  partial.startedAt = 1798261207000;
  ASSERT_TRUE(StoreCalls({complete, partial}, db));

  const std::map<std::string, std::string> first = {
      {"id", "n:1"},
      {"outcome", "s:complete"},
      {"customer", "s:08\x1b[31m1\u00E9"},
      {"protocol", "n:2"},
      {"blocksize", "n:1024"},
      {"version", "s:1.6\"\\\a"},
      {"bytes", "n:11"},
      {"blocks", "n:3"},
      {"naks", "n:2"},
      {"seconds", "n:2.045"},
      {"hung_up", "b:false"},
      {"card", "s:Name: Ada\r\n"},
      {"card_base64", "s:TmFtZTogQWRhDQo="},
      {"address", "s:tcp:127.0.0.1:40312"},
      {"started_at", "s:2026-12-26T05:00:00.000Z"},
      {"ended_at", "s:2026-12-26T05:00:02.045Z"},
  };
  const std::map<std::string, std::string> second = {
      {"id", "n:2"},
      {"outcome", "s:partial"},
      {"customer", "s:081888"},
      {"protocol", "n:1"},
      {"blocksize", "n:128"},
      {"version", "s:1.6"},
      {"bytes", "n:11"},
      {"blocks", "n:2"},
      {"naks", "n:0"},
      {"seconds", "z:null"},
      {"hung_up", "b:true"},
      {"address", "s:COM1"},
      {"started_at", "s:2026-12-26T05:00:07.000Z"},
      {"ended_at", "z:null"},
  };
  const struct {
    std::vector<std::string> args;
    std::vector<const std::map<std::string, std::string> *> calls;
    bool cards;
  } cases[] = {
      {{}, {&first, &second}, true}, {{"--list"}, {&first, &second}, false},
      {{"2"}, {&second}, true},      {{"1", "--list"}, {&first}, false},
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
      {"\xED\xA0\x80.db", "\uFFFD\uFFFD\uFFFD.db"},                       // a surrogate
      {"\xF4\x90\x80\x80.db", "\uFFFD\uFFFD\uFFFD\uFFFD.db"},             // beyond U+10FFFF
      {"\xE2\x82.db", "\uFFFD\uFFFD.db"},                                 // cut short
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
  service::CallRecord partial = Complete("half a card");
  partial.outcome = service::Outcome::kPartial;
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
    // korvel-service reads its config file for the store; korvel-line has none.
    const std::string usage = "usage: " + name + " cards " +
                              (name == "korvel-service" ? "[--db PATH | --config FILE]" : "[--db PATH]") +
                              " [--list] [--json] [ID]\n";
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
      EXPECT_EQ(err.find(usage) != std::string::npos, c.status == 2) << err;
    }
    EXPECT_FALSE(fs::exists(dir / "none.db"));   // looking does not make a store
    ASSERT_EQ(Run({program, "cards", "--help"}), 0);
    EXPECT_EQ(out.rfind(usage, 0), 0u) << out;
  }
}

// The caller and the wall-clock times close each line of the listing, as
// far as the store knows them.
TEST_F(CardsTest, TheListingShowsTheCallerAndTheTimes) {
  service::CallRecord both = Complete("card"), start = Complete("card"), neither = Complete("card");
  both.address = "tls:[::1]:40312";
  both.startedAt = 1798261200000;   // 2026-12-26T05:00:00Z
  both.endedAt = 1798261202045;
  both.ended = 2045;
  both.hungUp = true;
  start.address = "COM1";
  start.startedAt = 1798261207000;
  start.outcome = service::Outcome::kPartial;
  ASSERT_TRUE(StoreCalls({both, start, neither}, db));
  const std::string head =
      ": %s, customer 081777, protocol 2, block size 1024, version 1.6, 4 bytes in 1 blocks, 0 NAKs, ";
  auto line = [&](int id, const char *outcome, const std::string &rest) {
    char text[256];
    std::snprintf(text, sizeof text, head.c_str(), outcome);
    return "call " + std::to_string(id) + text + rest + "\n";
  };
  ASSERT_EQ(Cards(KORVEL_SERVICE, {"--list"}, db), 0) << err;
  EXPECT_EQ(out, line(1, "complete",
                      "2.0 s, the service hung up, from tls:[::1]:40312, started 2026-12-26T05:00:00.000Z, "
                      "ended 2026-12-26T05:00:02.045Z") +
                     line(2, "partial", "0.0 s, from COM1, started 2026-12-26T05:00:07.000Z") +
                     line(3, "complete", "0.0 s"));
}

// Each caller's text in a field of its own, quoted as RFC 4180 says, and
// one that a spreadsheet would run as a formula made plain text.
TEST_F(CardsTest, CsvIsATableOfTheCallsThatASpreadsheetOnlyReads) {
  const struct {
    std::string customer;
    const char *field;
  } cases[] = {
      {"081777", "081777"},
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\r\nbreak", "\"line\r\nbreak\""},
      {"081=2", "081=2"},
      {"Ren\xE9 \x80", "Ren\u00E9 \u20AC"},
      {"\x1b[31m\x81\x7f", "\uFFFD[31m\uFFFD\uFFFD"},
      {"", ""},
  };
  std::vector<service::CallRecord> calls;
  for (const auto &c : cases) {
    calls.push_back(Complete("card"));
    calls.back().customer = c.customer;
  }
  calls[0].address = "tcp:127.0.0.1:40312";
  calls[0].startedAt = 1798261200000;
  calls[0].endedAt = 1798261202045;
  calls[1].outcome = service::Outcome::kPartial;
  calls[1].naks = 4;
  calls[1].blocks = 7;
  ASSERT_TRUE(StoreCalls(calls, db));
  std::string want = "id,started,ended,address,customer,version,outcome,bytes,blocks,naks\r\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    want += std::to_string(i + 1) +
            (i == 0 ? ",2026-12-26T05:00:00.000Z,2026-12-26T05:00:02.045Z,tcp:127.0.0.1:40312" : ",,,") + "," +
            cases[i].field + ",1.6," + (i == 1 ? "partial,4,7,4" : "complete,4,1,0") + "\r\n";
  }
  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(Cards(program, {"--csv"}, db), 0) << err;
    EXPECT_EQ(out, want);
    ASSERT_EQ(Cards(program, {"--csv", "--list", "2"}, db), 0) << err;
    EXPECT_EQ(out, want.substr(0, want.find("\r\n") + 2) + "2,,,," + cases[1].field + ",1.6,partial,4,7,4\r\n");
  }
}

// --since takes the calls that started then or later, a date alone at its
// midnight, in UTC; a call whose start is not known is never one. With an
// ID, a call there is but not since then is no error.
TEST_F(CardsTest, SinceTakesTheCallsStartedThenOrLater) {
  std::vector<service::CallRecord> calls(5, Complete("card"));
  const int64_t starts[] = {0, 1798243199999, 1798243200000, 1798261200000, 1798261200001};
  for (size_t i = 0; i < calls.size(); ++i) calls[i].startedAt = starts[i];
  ASSERT_TRUE(StoreCalls(calls, db));
  const struct {
    std::vector<std::string> args;
    std::string ids;
  } cases[] = {
      {{"--since", "2026-12-26"}, "3 4 5"},        {{"--since", "2026-12-26T05:00:00Z"}, "4 5"},
      {{"--since", "2026-12-26 05:00:00"}, "4 5"}, {{"--since", "2026-12-25T23:59:59Z"}, "2 3 4 5"},
      {{"--since", "1970-01-01"}, "2 3 4 5"},      {{"--since", "2027-01-01"}, ""},
      {{"--since", "2026-12-26", "4"}, "4"},       {{"2", "--since", "2026-12-26"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--csv");
    ASSERT_EQ(Cards(KORVEL_SERVICE, args, db), 0) << err;
    std::string ids;
    for (size_t at = out.find("\r\n") + 2; at < out.size(); at = out.find("\r\n", at) + 2)
      ids += (ids.empty() ? "" : " ") + out.substr(at, out.find(',', at) - at);
    EXPECT_EQ(ids, c.ids);
  }
  ASSERT_EQ(Cards(KORVEL_LINE, {"--since", "2027-01-01"}, db), 0) << err;
  EXPECT_EQ(out, "no calls stored in " + db.string() + " since 2027-01-01T00:00:00.000Z\n");

  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"--since"}, "--since: the time is missing"},
      {{"--since", "2026-13-01"}, "2026-13-01: not a time"},
      {{"--since", "2026-02-29"}, "2026-02-29: not a time"},
      {{"--since", "2026-12-26T24:00:00Z"}, "2026-12-26T24:00:00Z: not a time"},
      {{"--since", "2026-12-26T05:00Z"}, "2026-12-26T05:00Z: not a time"},
      {{"--since", "26-12-2026"}, "26-12-2026: not a time"},
      {{"--since", "2026-12-26Z"}, "2026-12-26Z: not a time"},
      {{"--json", "--csv"}, "--csv: one of --json and --csv, not both"},
      {{"--csv", "--json"}, "--json: one of --json and --csv, not both"},
  };
  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    std::string name = fs::path(program).filename().string();
    for (const auto &c : refused) {
      SCOPED_TRACE(name + " " + c.says);
      EXPECT_EQ(Cards(program, c.args, db), 2);
      EXPECT_EQ(out, "");
      EXPECT_NE(err.find(name + " cards: " + c.says), std::string::npos) << err;
    }
  }
  EXPECT_EQ(Cards(KORVEL_SERVICE, {"--since", "2024-02-29"}, db), 0) << err;
}

// A store of a version newer than the program's is named with both versions.
TEST_F(CardsTest, ANewerStoreIsRefusedWithBothVersions) {
  ASSERT_TRUE(StoreCalls({Complete("card")}, db));
  sqlite3 *raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  for (const char *program : {KORVEL_LINE, KORVEL_SERVICE}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(Cards(program, {"--list"}, db), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find(db.string()), std::string::npos) << err;
    EXPECT_NE(err.find("version 7"), std::string::npos) << err;
    EXPECT_NE(err.find("version " + std::to_string(service::kSchemaVersion)), std::string::npos) << err;
  }
}

// korvel-service backup while this process stores call after call into the
// store: the copy holds every call stored before it began, each card whole;
// a file at DEST stays as it was, and no store is made where there is none.
TEST_F(CardsTest, BackupCopiesTheStoreWhileCallsAreStored) {
  std::string error;
  service::Store *writer = service::OpenStore(db.string(), &error);
  ASSERT_NE(writer, nullptr) << error;
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::thread writing([&] {
    for (int i = 1; !stop; ++i) {
      service::CallRecord call = Complete(std::string(1000 + i, static_cast<char>('a' + i % 26)));
      call.startedAt = 1798261200000 + i;
      if (service::SaveCall(writer, call) != 0) {
        ADD_FAILURE() << service::StoreError(writer);
        return;
      }
      committed = i;
    }
  });
  while (committed < 10) std::this_thread::yield();
  fs::path copy = dir / "copies" / "backup.db";
  fs::create_directories(copy.parent_path());
  int before = committed;
  int status = Run({KORVEL_SERVICE, "backup", "--db", db.string(), copy.string()});
  stop = true;
  writing.join();
  service::CloseStore(writer);
  ASSERT_EQ(status, 0) << err;
  EXPECT_EQ(out, "korvel-service: " + db.string() + " copied to " + copy.string() + "\n");
  EXPECT_FALSE(fs::exists(copy.string() + ".new"));

  service::Store *store = service::OpenStoreToRead(copy.string(), &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  EXPECT_GE(static_cast<int>(calls.size()), before);
  for (size_t i = 0; i < calls.size(); ++i) {
    int n = static_cast<int>(i) + 1;
    std::string card;
    ASSERT_EQ(service::LoadCard(store, n, &card), 0);
    EXPECT_EQ(card, std::string(1000 + n, static_cast<char>('a' + n % 26)));
  }
  service::CloseStore(store);

  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--db", db.string(), copy.string()}, 1, copy.string() + " exists; a backup never replaces a file"},
      {{"--db", (dir / "none.db").string(), (dir / "other.db").string()},
       1,
       "korvel-service: no store at " + (dir / "none.db").string()},
      {{"--db", db.string()}, 2, "korvel-service backup: DEST is missing"},
      {{"--db", db.string(), "a.db", "b.db"}, 2, "korvel-service backup: b.db: not an option, or a second DEST"},
      {{"--bogus", "a.db"}, 2, "korvel-service backup: --bogus: not an option, or a second DEST"},
      {{"a.db", "--db"}, 2, "korvel-service backup: --db: the path is missing"},
  };
  std::string kept = ReadFileText(copy.string());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {KORVEL_SERVICE, "backup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.status);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("usage: korvel-service backup [--db PATH | --config FILE] DEST\n") != std::string::npos,
              c.status == 2)
        << err;
  }
  EXPECT_EQ(ReadFileText(copy.string()), kept);
  EXPECT_FALSE(fs::exists(dir / "none.db"));
  EXPECT_FALSE(fs::exists(dir / "other.db"));
  ASSERT_EQ(Run({KORVEL_SERVICE, "backup", "--help"}), 0);
  EXPECT_EQ(out.rfind("usage: korvel-service backup [--db PATH | --config FILE] DEST\n", 0), 0u) << out;
}

// korvel-service forget removes the calls named, or those started before a
// time, says which, and refuses what it cannot take; a store that is not
// there is not made.
TEST_F(CardsTest, ForgetRemovesTheCallsItNamesAndSaysWhich) {
  std::string error;
  service::Store *store = service::OpenStore(db.string(), &error);
  ASSERT_NE(store, nullptr) << error;
  for (int day = 0; day < 3; ++day) {
    service::CallRecord call = Record("0814711", "card " + std::to_string(day), service::Outcome::kComplete, 0);
    call.startedAt = 1798243200000 + day * 86400000LL;   // 2026-12-26, 27, 28
    ASSERT_EQ(service::SaveCall(store, call), 0);
  }
  service::CloseStore(store);
  const std::string usage = "usage: korvel-service forget [--db PATH | --config FILE] ID...\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;   // on stdout for 0, else on stderr
  } cases[] = {
      {{"--db", db.string(), "2", "7"}, 0, "korvel-service: forgot 1 call in " + db.string() + ": 2\n"},
      {{"--db", db.string(), "2"}, 0, "korvel-service: no call forgotten in " + db.string() + ": none of those"},
      {{"--db", db.string(), "--before", "2026-12-28"}, 0, "korvel-service: forgot 1 call in " + db.string() + ": 1\n"},
      {{"--db", (dir / "none.db").string(), "1"}, 1, "korvel-service: no store at " + (dir / "none.db").string()},
      {{"--db", db.string()}, 2, "korvel-service forget: which calls?"},
      {{"--db", db.string(), "3", "--before", "2026-12-28"}, 2, "call numbers or --before, not both"},
      {{"--db", db.string(), "--before", "yesterday"}, 2, "korvel-service forget: --before: not a time in UTC"},
      {{"--db", db.string(), "0"}, 2, "korvel-service forget: 0: not an option or a call number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {KORVEL_SERVICE, "forget"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.status) << err;
    EXPECT_NE((c.status == 0 ? out : err).find(c.says), std::string::npos) << out << err;
    EXPECT_EQ(err.find(usage) != std::string::npos, c.status == 2) << err;
  }
  EXPECT_FALSE(fs::exists(dir / "none.db"));
  ASSERT_EQ(Cards(KORVEL_SERVICE, {"--list"}, db), 0) << err;
  EXPECT_EQ(out.rfind("call 3: complete", 0), 0u) << out;
  EXPECT_EQ(out.find("call 1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("call 2:"), std::string::npos) << out;
}

// cards, backup and forget find their store as the service does: --db,
// else the db line of --config FILE, else of the packaged config when it is
// there, else the default store; the command line wins over the file, and
// a file that is wrong stops the command as it stops the service.
TEST_F(CardsTest, TheStoreCommandsFindTheirStoreAsTheServiceDoes) {
  const fs::path home = dir / "home", packaged = dir / "packaged.conf", config = dir / "other.conf";
  const std::map<std::string, fs::path> stores = {
      {"packaged", dir / "packaged.db"}, {"config", dir / "config.db"}, {"given", dir / "given.db"}};
  for (const auto &[customer, path] : stores) {
    std::string error;
    service::Store *store = service::OpenStore(path.string(), &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_EQ(service::SaveCall(store, Record(customer, "card", service::Outcome::kComplete, 0)), 0);
    service::CloseStore(store);
  }
  WriteFileText(packaged.string(), "# as installed\ndb = " + stores.at("packaged").string() + "\n");
  WriteFileText(config.string(), "listen = 127.0.0.1:0\ndb = " + stores.at("config").string() + "\n");
  const std::string given = stores.at("given").string();
  auto run = [&](const fs::path &installed, std::vector<std::string> args) {
    args.insert(args.begin(), KORVEL_SERVICE);
    int rc = WaitTool(StartTool(args, dir / "out", dir / "err",
                                {"KORVEL_SERVICE_CONFIG=" + installed.string(), "HOME=" + home.string()}));
    out = ReadFileText((dir / "out").string());
    err = ReadFileText((dir / "err").string());
    return rc;
  };
  const struct {
    fs::path installed;
    std::vector<std::string> args;
    std::string customer;   // whose store was listed
  } cases[] = {
      {packaged, {}, "packaged"},
      {packaged, {"--config", config.string()}, "config"},
      {packaged, {"--db", given}, "given"},
      {packaged, {"--config", config.string(), "--db", given}, "given"},
      {dir / "none.conf", {"--config", config.string()}, "config"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.customer);
    std::vector<std::string> args = {"cards", "--list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(c.installed, args), 0) << err;
    EXPECT_NE(out.find("customer " + c.customer + ","), std::string::npos) << out;
  }
  // No packaged config: the default store, which is not there.
  EXPECT_EQ(run(dir / "none.conf", {"cards"}), 1);
  EXPECT_EQ(err, "korvel-service: no store at " + (home / ".local/share/korvel/service.db").string() + "\n");
  ASSERT_EQ(run(packaged, {"cards", "--help"}), 0);
  EXPECT_NE(out.find("without it " + stores.at("packaged").string() + " (the db of " + packaged.string() + ")"),
            std::string::npos)
      << out;

  ASSERT_EQ(run(packaged, {"backup", "--config", config.string(), (dir / "copy.db").string()}), 0) << err;
  EXPECT_EQ(SqlValue((dir / "copy.db").string(), "SELECT customer FROM calls"), "config");
  ASSERT_EQ(run(packaged, {"forget", "1"}), 0) << err;
  EXPECT_EQ(out, "korvel-service: forgot 1 call in " + stores.at("packaged").string() + ": 1\n");
  EXPECT_EQ(SqlValue(stores.at("config").string(), "SELECT count(*) FROM calls"), "1");

  WriteFileText(config.string(), "db = " + given + "\nmax-calls = 0\n");
  for (const char *command : {"cards", "backup", "forget"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(packaged, {command, "--config", config.string(), "1"}), 2);
    EXPECT_EQ(err, std::string("korvel-service ") + command + ": " + config.string() +
                       ":2: max-calls: 0 is not a number of calls from 1 to 100000\n");
    EXPECT_EQ(run(packaged, {command, "--config"}), 2);
    EXPECT_EQ(err, std::string("korvel-service ") + command + ": --config: the file is missing\n");
  }
}

}   // namespace
