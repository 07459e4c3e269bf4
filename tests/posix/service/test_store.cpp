// The service's SQLite store: calls and cards written and read back, partial
// data kept apart from the cards, data stored as given, a card kept as it
// goes at a cost per block that does not grow with it, another program's
// file refused, an older store taken as it is, the default path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_calls.h"
#include "service.h"
#include "store.h"
#include "support.h"
#include "transmit/encode.h"

namespace {

using sim::CallRecord;
using sim::Outcome;
using namespace std::string_literals;

CallRecord Record(std::string customer, std::string data, Outcome outcome, uint64_t started) {
  CallRecord call;
  call.customer = std::move(customer);
  call.protocol = 2;
  call.blocksize = 1024;
  call.version = "1.6";
  call.data = std::move(data);
  call.blocks = 3;
  call.naks = 1;
  call.started = started;
  call.ended = started + 42000;
  call.outcome = outcome;
  return call;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TempPath("store") + "/nested/service.db";   // the folder does not exist yet
    std::string error;
    store = sim::OpenStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  void TearDown() override { sim::CloseStore(store); }
  void Reopen() {
    sim::CloseStore(store);
    std::string error;
    store = sim::OpenStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  std::vector<sim::StoredCall> Calls() {
    std::vector<sim::StoredCall> calls;
    EXPECT_EQ(sim::LoadCalls(store, &calls), 0) << sim::StoreError(store);
    return calls;
  }

  std::string path;
  sim::Store *store = nullptr;
};

TEST_F(StoreTest, CallsAndCardsReadBackAsSaved) {
  const char raw[] = "card\0with\x80\xff bytes\n";
  std::string binary(raw, sizeof raw - 1);
  CallRecord complete = Record("0814711", binary, Outcome::kComplete, 1000);
  CallRecord partial = Record("081NO_ID", "half a card", Outcome::kPartial, 90000);
  partial.hungUp = true;
  CallRecord empty = Record("0815", "", Outcome::kComplete, 200000);
  for (const CallRecord *call : {&complete, &partial, &empty})
    ASSERT_EQ(sim::SaveCall(store, *call), 0) << sim::StoreError(store);
  Reopen();

  std::vector<sim::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  const CallRecord &first = calls[0].record;
  EXPECT_EQ(first.customer, "0814711");
  EXPECT_EQ(first.protocol, 2);
  EXPECT_EQ(first.blocksize, 1024);
  EXPECT_EQ(first.version, "1.6");
  EXPECT_EQ(calls[0].bytes, static_cast<int64_t>(binary.size()));
  EXPECT_EQ(first.blocks, 3);
  EXPECT_EQ(first.naks, 1);
  EXPECT_EQ(first.started, 1000u);
  EXPECT_EQ(first.ended, 43000u);
  EXPECT_EQ(first.outcome, Outcome::kComplete);
  EXPECT_FALSE(first.hungUp);
  EXPECT_EQ(first.data, "") << "data comes only through LoadCard and LoadPartial";
  EXPECT_EQ(calls[1].record.outcome, Outcome::kPartial);
  EXPECT_TRUE(calls[1].record.hungUp);
  EXPECT_EQ(calls[1].bytes, 11);

  std::string text;
  EXPECT_EQ(sim::LoadCard(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, binary);
  EXPECT_EQ(sim::LoadCard(store, calls[2].id, &text), 0) << "an empty card is a card";
  EXPECT_EQ(text, "");
}

TEST_F(StoreTest, PartialDataIsNeverACard) {
  ASSERT_EQ(sim::SaveCall(store, Record("0814711", "half", Outcome::kPartial, 0)), 0);
  ASSERT_EQ(sim::SaveCall(store, Record("0814711", "whole", Outcome::kComplete, 1)), 0);
  std::vector<sim::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  std::string text = "untouched";
  EXPECT_EQ(sim::LoadCard(store, calls[0].id, &text), 1);
  EXPECT_EQ(sim::LoadPartial(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, "half");
  EXPECT_EQ(sim::LoadPartial(store, calls[1].id, &text), 1);
  EXPECT_EQ(sim::LoadCard(store, calls[1].id, &text), 0);
  EXPECT_EQ(text, "whole");
  EXPECT_EQ(sim::LoadCard(store, calls[1].id + 100, &text), 1);
}

TEST_F(StoreTest, OpenCallIsRefused) {
  EXPECT_EQ(sim::SaveCall(store, Record("0814711", "so far", Outcome::kOpen, 0)), -1);
  EXPECT_STRNE(sim::StoreError(store), "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StoreTest, TextIsStoredAsGivenNotAsSql) {
  const std::string hostile = "081'); DROP TABLE calls;--";
  CallRecord call = Record(hostile, "x'); DELETE FROM cards;--", Outcome::kComplete, 0);
  call.version = "1.6'";
  ASSERT_EQ(sim::SaveCall(store, call), 0) << sim::StoreError(store);
  ASSERT_EQ(sim::SaveCall(store, call), 0) << sim::StoreError(store);
  std::vector<sim::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].record.customer, hostile);
  EXPECT_EQ(calls[1].record.version, "1.6'");
  std::string text;
  EXPECT_EQ(sim::LoadCard(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, call.data);
}

TEST_F(StoreTest, TheServiceHandsItsCallsToTheStore) {
  struct Link : sim::FarEndLink {
    void Send(std::string_view) override {}
    void HangUp() override {}
  } link;
  sim::RegistrationService service;
  service.OnCallEnded([this](const CallRecord &call) { EXPECT_EQ(sim::SaveCall(store, call), 0); });
  const std::string line = "0814711!2#128$(1.6)";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x", static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(line.data()),
                                                                     line.size())));
  service.Answer(link, 100);
  for (char c : line + " " + crc + "\n") service.Receive(static_cast<uint8_t>(c), 200);
  service.Ended(300);

  std::vector<sim::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.customer, "0814711");
  EXPECT_EQ(calls[0].record.outcome, Outcome::kPartial);
  EXPECT_EQ(calls[0].record.started, 100u);
  EXPECT_EQ(calls[0].record.ended, 300u);
}

// A card kept a stretch at a time reads back whole at every step, and after
// a reopen; only a service's opening folds its pieces into its row of
// cards, which SQL then reads whole.
TEST_F(StoreTest, ACardKeptAsItGoesReadsBackWhole) {
  CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
  int64_t id = sim::OpenCall(store, call);
  ASSERT_GT(id, 0) << sim::StoreError(store);
  call.outcome = Outcome::kComplete;
  for (const std::string &stretch : {"first\r\n"s, ""s, "second\n"s, "\0third"s}) {
    call.data += stretch;
    ASSERT_EQ(sim::KeepCardSoFar(store, id, call), 0) << sim::StoreError(store);
    std::string text;
    EXPECT_EQ(sim::LoadCard(store, id, &text), 0);
    EXPECT_EQ(text, call.data);
    EXPECT_EQ(sim::LoadPartial(store, id, &text), 1);
    EXPECT_EQ(Calls()[0].bytes, static_cast<int64_t>(call.data.size()));
    EXPECT_EQ(Calls()[0].record.outcome, Outcome::kComplete);
  }
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "3") << "an empty stretch is no piece";
  Reopen();
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "3") << "a store opened to read changes nothing";
  std::string text;
  EXPECT_EQ(sim::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);

  ASSERT_EQ(sim::FoldPieces(store), 0) << sim::StoreError(store);
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "0");
  EXPECT_EQ(SqlValue(path, "SELECT text FROM cards"), call.data);
  EXPECT_EQ(sim::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
  // Kept again after the fold, the card goes on from what its row holds.
  call.data += "more";
  ASSERT_EQ(sim::KeepCardSoFar(store, id, call), 0) << sim::StoreError(store);
  EXPECT_EQ(sim::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
}

// The call's end writes its data whole from the record, complete or
// partial, and leaves no pieces; the store refuses to keep a call it does
// not have, or less data than it holds of one.
TEST_F(StoreTest, TheEndOfACallKeptAsItGoesWritesItWhole) {
  for (Outcome outcome : {Outcome::kComplete, Outcome::kPartial}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
    int64_t id = sim::OpenCall(store, call);
    ASSERT_GT(id, 0) << sim::StoreError(store);
    call.outcome = Outcome::kComplete;
    for (const char *stretch : {"abc", "def"}) {
      call.data += stretch;
      ASSERT_EQ(sim::KeepCardSoFar(store, id, call), 0) << sim::StoreError(store);
    }
    call.data += "g";
    call.outcome = outcome;
    ASSERT_EQ(sim::UpdateCall(store, id, call), 0) << sim::StoreError(store);
    EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "0");
    std::string card = "none", partial = "none";
    EXPECT_EQ(sim::LoadCard(store, id, &card), outcome == Outcome::kComplete ? 0 : 1);
    EXPECT_EQ(sim::LoadPartial(store, id, &partial), outcome == Outcome::kComplete ? 1 : 0);
    EXPECT_EQ(outcome == Outcome::kComplete ? card : partial, "abcdefg");

    call.data = "ab";
    EXPECT_EQ(sim::KeepCardSoFar(store, id, call), -1);
    EXPECT_EQ(sim::KeepCardSoFar(store, id + 100, call), -1);
    EXPECT_STRNE(sim::StoreError(store), "");
  }
}

// Each block of a card kept as it goes costs the store the same, however
// long the card has grown: over the last hundred blocks of a card of four
// hundred, the log grows about as much as over the first hundred. A reader
// holds its snapshot meanwhile, so that the log is never reset and its size
// counts every page written.
TEST_F(StoreTest, EachBlockKeptCostsTheSameHoweverLongTheCard) {
  CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
  int64_t id = sim::OpenCall(store, call);
  ASSERT_GT(id, 0) << sim::StoreError(store);
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM calls", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<uintmax_t> log = {std::filesystem::file_size(path + "-wal")};
  call.outcome = Outcome::kComplete;
  for (int block = 1; block <= 400; ++block) {
    call.data += std::string(1000, static_cast<char>('a' + block % 26));
    call.blocks = block;
    ASSERT_EQ(sim::KeepCardSoFar(store, id, call), 0) << sim::StoreError(store);
    if (block % 100 == 0) log.push_back(std::filesystem::file_size(path + "-wal"));
  }
  sqlite3_close(reader);
  uintmax_t first = log[1] - log[0], last = log[4] - log[3];
  EXPECT_GT(first, 100u * 1000u) << "every block is in the log";
  EXPECT_GT(last, 100u * 1000u) << "every block is in the log";
  EXPECT_LE(last, first + first / 2) << "first hundred blocks " << first << " bytes, last hundred " << last;
  std::string text;
  EXPECT_EQ(sim::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
}

// A store made before the table of pieces opens as it is and gains it.
TEST(StoreOpenTest, AStoreWithoutPiecesIsTakenAsItIs) {
  std::string file = TempPath("older.db");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE calls (id INTEGER PRIMARY KEY, customer TEXT NOT NULL, protocol INTEGER NOT NULL,"
                         " blocksize INTEGER NOT NULL, version TEXT NOT NULL, bytes INTEGER NOT NULL,"
                         " blocks INTEGER NOT NULL, naks INTEGER NOT NULL, started INTEGER NOT NULL,"
                         " ended INTEGER NOT NULL, outcome TEXT NOT NULL, hung_up INTEGER NOT NULL);"
                         "CREATE TABLE cards (call INTEGER PRIMARY KEY REFERENCES calls(id), text BLOB NOT NULL);"
                         "CREATE TABLE partials (call INTEGER PRIMARY KEY REFERENCES calls(id), data BLOB NOT NULL);"
                         "INSERT INTO calls VALUES (7, '0814711', 2, 128, '1.6', 4, 1, 0, 10, 20, 'complete', 0);"
                         "INSERT INTO cards VALUES (7, 'card');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  sim::Store *store = sim::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(sim::FoldPieces(store), 0) << sim::StoreError(store);
  std::string text;
  EXPECT_EQ(sim::LoadCard(store, 7, &text), 0);
  EXPECT_EQ(text, "card");
  sim::CloseStore(store);
  EXPECT_EQ(SqlValue(file, "SELECT count(*) FROM pieces"), "0");
}

TEST(StoreOpenTest, FolderThatCannotBeMadeFails) {
  std::string file = TempPath("plain");
  WriteFileText(file, "not a folder");
  std::string error;
  EXPECT_EQ(sim::OpenStore(file + "/service.db", &error), nullptr);
  EXPECT_NE(error, "");
}

TEST(StoreOpenTest, FileThatIsNoDatabaseFails) {
  std::string file = TempPath("junk.db");
  WriteFileText(file, std::string(4096, 'j'));
  std::string error;
  EXPECT_EQ(sim::OpenStore(file, &error), nullptr);
  EXPECT_NE(error, "");
}

// A file with a table of one of the store's names but other columns is
// another program's: refused, the table and its columns named, the file left
// as it was.
TEST(StoreOpenTest, TablesOfAnotherProgramAreRefusedAndLeftAsTheyWere) {
  const struct {
    const char *table, *columns;
  } cases[] = {
      {"calls", "id INTEGER PRIMARY KEY, customer TEXT"},
      {"cards", "call INTEGER PRIMARY KEY, text BLOB, printed INTEGER"},
      {"partials", "id INTEGER"},
      {"pieces", "call INTEGER, at INTEGER, data BLOB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    std::string file = TempPath(std::string("theirs-") + c.table + ".db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = std::string("CREATE TABLE ") + c.table + " (" + c.columns + ")";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string before = ReadFileText(file);
    std::string error;
    EXPECT_EQ(sim::OpenStore(file, &error), nullptr);
    EXPECT_NE(error.find(std::string("its table ") + c.table + " has the columns"), std::string::npos) << error;
    EXPECT_EQ(ReadFileText(file), before);
  }
}

// Sets an environment variable, or removes it, for the lifetime of the object.
class EnvSetting {
 public:
  EnvSetting(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvSetting() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char *name_;
  std::optional<std::string> old_;
};

TEST(StorePathTest, DefaultPathFollowsTheDataHome) {
  EnvSetting home("HOME", "/home/someone");
  {
    EnvSetting data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(sim::DefaultStorePath(), "/srv/data/korvel/service.db");
  }
  for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("relative/data")}) {
    EnvSetting data("XDG_DATA_HOME", unusable);
    EXPECT_EQ(sim::DefaultStorePath(), "/home/someone/.local/share/korvel/service.db");
  }
}

}  // namespace
