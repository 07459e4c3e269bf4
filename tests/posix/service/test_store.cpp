// The service's SQLite store: calls and cards written and read back, partial
// data kept apart from the cards, data stored as given, another program's
// file refused, the default path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service.h"
#include "store.h"
#include "support.h"
#include "transmit/encode.h"

namespace {

using sim::CallRecord;
using sim::Outcome;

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
