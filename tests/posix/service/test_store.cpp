// The service's SQLite store: calls and cards written and read back with
// their callers and wall-clock times, partial data kept apart from the
// cards, data stored as given, a card kept as it goes at a cost per block
// that does not grow with it, another program's file refused, a store of
// the first release brought up to this version (and left as it is when only
// read), a newer one refused, a backup taken while calls are stored, the
// default path, and the names that choose a file or a server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/net/service_client.h"
#include "service/registration_service.h"
#include "service/store/store.h"
#include "tests/posix/service/server_calls.h"
#include "tests/posix/service/store_calls.h"
#include "tests/support.h"
#include "wire/encode.h"

namespace {

using service::CallRecord;
using service::Outcome;
using namespace std::string_literals;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TempPath("store") + "/nested/service.db";   // the folder does not exist yet
    std::string error;
    store = service::OpenStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  void TearDown() override { service::CloseStore(store); }
  void Reopen() {
    service::CloseStore(store);
    std::string error;
    store = service::OpenStore(path, &error);
    ASSERT_NE(store, nullptr) << error;
  }
  std::vector<service::StoredCall> Calls() {
    std::vector<service::StoredCall> calls;
    EXPECT_EQ(service::LoadCalls(store, &calls), 0) << service::StoreError(store);
    return calls;
  }

  std::string path;
  service::Store *store = nullptr;
};

TEST_F(StoreTest, CallsAndCardsReadBackAsSaved) {
  const char raw[] = "card\0with\x80\xff bytes\n";
  std::string binary(raw, sizeof raw - 1);
  CallRecord complete = Record("0814711", binary, Outcome::kComplete, 1000);
  CallRecord partial = Record("081NO_ID", "half a card", Outcome::kPartial, 90000);
  partial.hungUp = true;
  CallRecord empty = Record("0815", "", Outcome::kComplete, 200000);
  for (const CallRecord *call : {&complete, &partial, &empty})
    ASSERT_EQ(service::SaveCall(store, *call), 0) << service::StoreError(store);
  Reopen();

  std::vector<service::StoredCall> calls = Calls();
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
  EXPECT_EQ(service::LoadCard(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, binary);
  EXPECT_EQ(service::LoadCard(store, calls[2].id, &text), 0) << "an empty card is a card";
  EXPECT_EQ(text, "");
}

TEST_F(StoreTest, PartialDataIsNeverACard) {
  ASSERT_EQ(service::SaveCall(store, Record("0814711", "half", Outcome::kPartial, 0)), 0);
  ASSERT_EQ(service::SaveCall(store, Record("0814711", "whole", Outcome::kComplete, 1)), 0);
  std::vector<service::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  std::string text = "untouched";
  EXPECT_EQ(service::LoadCard(store, calls[0].id, &text), 1);
  EXPECT_EQ(service::LoadPartial(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, "half");
  EXPECT_EQ(service::LoadPartial(store, calls[1].id, &text), 1);
  EXPECT_EQ(service::LoadCard(store, calls[1].id, &text), 0);
  EXPECT_EQ(text, "whole");
  EXPECT_EQ(service::LoadCard(store, calls[1].id + 100, &text), 1);
}

TEST_F(StoreTest, OpenCallIsRefused) {
  EXPECT_EQ(service::SaveCall(store, Record("0814711", "so far", Outcome::kOpen, 0)), -1);
  EXPECT_STRNE(service::StoreError(store), "");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StoreTest, TextIsStoredAsGivenNotAsSql) {
  const std::string hostile = "081'); DROP TABLE calls;--";
  CallRecord call = Record(hostile, "x'); DELETE FROM cards;--", Outcome::kComplete, 0);
  call.version = "1.6'";
  ASSERT_EQ(service::SaveCall(store, call), 0) << service::StoreError(store);
  ASSERT_EQ(service::SaveCall(store, call), 0) << service::StoreError(store);
  std::vector<service::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].record.customer, hostile);
  EXPECT_EQ(calls[1].record.version, "1.6'");
  std::string text;
  EXPECT_EQ(service::LoadCard(store, calls[0].id, &text), 0);
  EXPECT_EQ(text, call.data);
}

TEST_F(StoreTest, TheServiceHandsItsCallsToTheStore) {
  struct Link : hayes::FarEndLink {
    void Send(std::string_view) override {}
    void HangUp() override {}
  } link;
  service::RegistrationService service;
  service.OnCallEnded([this](const CallRecord &call) { EXPECT_EQ(service::SaveCall(store, call), 0); });
  const std::string line = "0814711!2#128$(1.6)";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x",
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(line.data()), line.size())));
  service.Answer(link, 100);
  service.SetCaller("tcp:127.0.0.1:40312", 1798261200000);   // 2026-12-26T05:00:00Z
  for (char c : line + " " + crc + "\n") service.Receive(static_cast<uint8_t>(c), 200);
  service.Ended(300);

  std::vector<service::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].record.customer, "0814711");
  EXPECT_EQ(calls[0].record.outcome, Outcome::kPartial);
  EXPECT_EQ(calls[0].record.started, 100u);
  EXPECT_EQ(calls[0].record.ended, 300u);
  EXPECT_EQ(calls[0].record.address, "tcp:127.0.0.1:40312");
  EXPECT_EQ(calls[0].record.startedAt, 1798261200000);
  EXPECT_EQ(calls[0].record.endedAt, 1798261200200) << "the end by the service's clock from the start";
}

// A call over TCP is stored with the caller's address and port, and the
// wall clock of its start and of its end.
class StoreServedTest : public RunningServer {
 protected:
  StoreServedTest() : RunningServer(TempPath("served.db")) {}
};

TEST_F(StoreServedTest, ACallOverTcpIsStoredWithItsCallerAndTimes) {
  Run({});
  int64_t before = service::WallClockMs();
  std::string why;
  ASSERT_EQ(service::PlaceCall("127.0.0.1", port, service::CallTexts("0814711", Card(300, 1)), kWait, &why), 0) << why;
  // Stopped, the service ends the call if the caller's hang-up has not.
  stop = true;
  runner.join();
  service::CloseServer(server);
  server = nullptr;
  int64_t after = service::WallClockMs();

  std::string error;
  service::Store *store = service::OpenStoreToRead(db, &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  service::CloseStore(store);
  ASSERT_EQ(calls.size(), 1u);
  const CallRecord &call = calls[0].record;
  EXPECT_EQ(call.outcome, Outcome::kComplete);
  const std::string from = "tcp:127.0.0.1:";
  ASSERT_EQ(call.address.rfind(from, 0), 0u) << call.address;
  std::string callerPort = call.address.substr(from.size());
  ASSERT_FALSE(callerPort.empty());
  ASSERT_EQ(callerPort.find_first_not_of("0123456789"), std::string::npos) << call.address;
  EXPECT_NE(std::stol(callerPort), port) << "the caller's port, not the service's";
  EXPECT_LE(before, call.startedAt);
  EXPECT_LE(call.startedAt, call.endedAt);
  EXPECT_LE(call.endedAt, after);
}

// A group of writes of several calls reads back as the operations one at a
// time would have left it; a write at fault fails alone with its reason,
// and the others are taken.
TEST_F(StoreTest, AGroupOfWritesIsTakenAsItsWritesOneByOne) {
  using service::CallWrite;
  using service::CallWriteKind;
  CallRecord begun = Record("0814711", "", Outcome::kOpen, 0);
  std::vector<CallWrite> opens(3, CallWrite{CallWriteKind::kOpen, -1, -1, begun, 0, {}});
  ASSERT_EQ(service::WriteCalls(store, &opens), 3) << service::StoreError(store);
  for (const CallWrite &w : opens) ASSERT_GT(w.id, 0) << w.error;

  CallRecord card = Record("0814711", "the whole card", Outcome::kComplete, 0);
  CallRecord cut = Record("0814711", "half", Outcome::kPartial, 0);
  CallRecord longer = Record("0814711", "more than comes next", Outcome::kComplete, 0);
  std::vector<CallWrite> writes = {
      {CallWriteKind::kKeep, opens[0].id, -1, card, 0, {}},     // kept, then ended
      {CallWriteKind::kUpdate, opens[0].id, -1, card, 0, {}},   //
      {CallWriteKind::kUpdate, opens[1].id, -1, cut, 0, {}},    // ended partial
      {CallWriteKind::kUpdate, 999, -1, card, 0, {}},           // no such call
      {CallWriteKind::kKeep, opens[2].id, -1, longer, 0, {}},   // kept so far
      {CallWriteKind::kKeep, opens[2].id, -1, cut, 0, {}},      // then less than the store holds
  };
  ASSERT_EQ(service::WriteCalls(store, &writes), 4) << service::StoreError(store);
  const int rcs[] = {0, 0, 0, -1, 0, -1};
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].rc, rcs[i]) << i;
  EXPECT_EQ(writes[3].error, "no such call");
  EXPECT_EQ(writes[5].error, "the call has less data than the store holds of it");
  Reopen();

  std::vector<service::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  std::string data;
  EXPECT_EQ(service::LoadCard(store, opens[0].id, &data), 0);
  EXPECT_EQ(data, "the whole card");
  EXPECT_EQ(service::LoadPartial(store, opens[1].id, &data), 0);
  EXPECT_EQ(data, "half");
  EXPECT_EQ(service::LoadCard(store, opens[2].id, &data), 0);
  EXPECT_EQ(data, "more than comes next");
  EXPECT_EQ(calls[2].bytes, static_cast<int64_t>(longer.data.size()));
}

// The log that the writer's commits grow is copied back into the file
// while the store stays open, beside the writer, not at its close.
TEST_F(StoreTest, TheLogIsCopiedBackWhileTheStoreWrites) {
  std::string card(8000, 'c');
  for (int i = 0; i < 6000; ++i)
    ASSERT_EQ(service::SaveCall(store, Record("0814711", card, Outcome::kComplete, 0)), 0)
        << service::StoreError(store);
  auto fileBytes = [](const std::string &file) { return std::filesystem::file_size(file); };
  Eventually([&] { return fileBytes(path) >= 8u << 20; });
  EXPECT_GE(fileBytes(path), 8u << 20) << "the calls are still only in the log";
  // Written without a pause, the log starts again from its beginning at
  // least once it holds ten thousand pages (these calls make some 30,000).
  EXPECT_LE(fileBytes(path + "-wal"), 20000u * 4096) << "the log only grew";
}

// Forgotten calls leave no copy in the store's files, its log included,
// while another connection (a service's) has the file open; the others
// stay. A reader that holds the log keeps the copies there, and says so.
TEST_F(StoreTest, ForgottenCallsLeaveNoCopyInTheFiles) {
  const std::vector<std::string> names = {"Ada Lovelace, 12 Engine Row", "Charles Babbage, 1 Difference Street",
                                          "Grace Hopper, 7 Compiler Lane"};
  std::vector<int64_t> ids;
  for (size_t i = 0; i < names.size(); ++i) {
    CallRecord call = Record("0814711", names[i] + std::string(3000, '.'), Outcome::kComplete, 0);
    call.startedAt = 1798243200000 + static_cast<int64_t>(i) * 86400000;   // a day apart
    ids.push_back(service::OpenCall(store, call));
    ASSERT_EQ(service::UpdateCall(store, ids.back(), call), 0) << service::StoreError(store);
  }
  std::string error;
  service::Store *service = service::OpenStore(path, &error);   // as a service keeps it open
  ASSERT_NE(service, nullptr) << error;
  auto inFiles = [this](const std::string &text) {
    std::string bytes = ReadFileText(path) + ReadFileText(path + "-wal");
    return bytes.find(text) != std::string::npos;
  };
  ASSERT_TRUE(inFiles(names[1]));

  std::vector<int64_t> forgotten;
  EXPECT_EQ(service::ForgetCalls(store, {ids[1], 999}, &forgotten), 0) << service::StoreError(store);
  EXPECT_EQ(forgotten, std::vector<int64_t>{ids[1]});
  EXPECT_FALSE(inFiles(names[1])) << "a copy is left in the store's files";
  EXPECT_TRUE(inFiles(names[0]));
  std::string card;
  EXPECT_EQ(service::LoadCard(store, ids[1], &card), 1);
  EXPECT_EQ(service::LoadCard(store, ids[2], &card), 0);
  EXPECT_EQ(card.rfind(names[2], 0), 0u);

  // Before the third's start: the first; a call whose start is not known
  // is not before anything.
  CallRecord unknown = Record("0814711", "no start known", Outcome::kPartial, 0);
  unknown.startedAt = 0;
  ASSERT_EQ(service::SaveCall(store, unknown), 0);
  EXPECT_EQ(service::ForgetCallsBefore(store, 1798243200000 + 2 * 86400000, &forgotten), 0);
  EXPECT_EQ(forgotten, std::vector<int64_t>{ids[0]});
  EXPECT_FALSE(inFiles(names[0]));
  EXPECT_EQ(Calls().size(), 2u);

  // A reader in the middle of a snapshot holds the log.
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM calls;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(service::ForgetCalls(store, {ids[2]}, &forgotten), 1);
  EXPECT_EQ(forgotten, std::vector<int64_t>{ids[2]});
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_EQ(Calls().size(), 1u);
  service::CloseStore(service);
}

// The caller and the wall-clock times go with the call through every way
// the store is written; a call not yet ended has no end.
TEST_F(StoreTest, TheCallerAndTheWallClockTimesReadBackAsSaved) {
  CallRecord saved = Record("0814711", "card", Outcome::kComplete, 0);
  saved.address = "tls:[::1]:40312";
  saved.startedAt = 1798261200000;
  saved.endedAt = 1798261242000;
  ASSERT_EQ(service::SaveCall(store, saved), 0) << service::StoreError(store);
  CallRecord kept = Record("081NO_ID", "", Outcome::kOpen, 0);
  kept.address = "COM1";
  kept.startedAt = 1798261300000;
  kept.endedAt = 0;   // a call just begun has no end yet
  int64_t id = service::OpenCall(store, kept);
  ASSERT_GT(id, 0) << service::StoreError(store);
  EXPECT_EQ(Calls()[1].record.address, "COM1");
  EXPECT_EQ(Calls()[1].record.startedAt, 1798261300000);
  EXPECT_EQ(Calls()[1].record.endedAt, 0);
  kept.data = "so far";
  kept.outcome = Outcome::kComplete;
  kept.endedAt = 1798261301000;
  ASSERT_EQ(service::KeepCardSoFar(store, id, kept), 0) << service::StoreError(store);
  EXPECT_EQ(Calls()[1].record.endedAt, 1798261301000);
  kept.endedAt = 1798261302000;
  ASSERT_EQ(service::UpdateCall(store, id, kept), 0) << service::StoreError(store);
  Reopen();

  std::vector<service::StoredCall> calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].record.address, "tls:[::1]:40312");
  EXPECT_EQ(calls[0].record.startedAt, 1798261200000);
  EXPECT_EQ(calls[0].record.endedAt, 1798261242000);
  EXPECT_EQ(calls[1].record.address, "COM1");
  EXPECT_EQ(calls[1].record.startedAt, 1798261300000);
  EXPECT_EQ(calls[1].record.endedAt, 1798261302000);
  EXPECT_EQ(SqlValue(path, "PRAGMA user_version"), std::to_string(service::kSchemaVersion));
}

// A card kept a stretch at a time reads back whole at every step, and after
// a reopen; only a service's opening folds its pieces into its row of
// cards, which SQL then reads whole.
TEST_F(StoreTest, ACardKeptAsItGoesReadsBackWhole) {
  CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
  int64_t id = service::OpenCall(store, call);
  ASSERT_GT(id, 0) << service::StoreError(store);
  call.outcome = Outcome::kComplete;
  for (const std::string &stretch : {"first\r\n"s, ""s, "second\n"s, "\0third"s}) {
    call.data += stretch;
    ASSERT_EQ(service::KeepCardSoFar(store, id, call), 0) << service::StoreError(store);
    std::string text;
    EXPECT_EQ(service::LoadCard(store, id, &text), 0);
    EXPECT_EQ(text, call.data);
    EXPECT_EQ(service::LoadPartial(store, id, &text), 1);
    EXPECT_EQ(Calls()[0].bytes, static_cast<int64_t>(call.data.size()));
    EXPECT_EQ(Calls()[0].record.outcome, Outcome::kComplete);
  }
  // The first stretch is in the row of cards, and an empty one is no piece.
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "2");
  EXPECT_EQ(SqlValue(path, "SELECT text FROM cards"), "first\r\n");
  Reopen();
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "2") << "a store opened to read changes nothing";
  std::string text;
  EXPECT_EQ(service::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);

  ASSERT_EQ(service::FoldPieces(store), 0) << service::StoreError(store);
  EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "0");
  EXPECT_EQ(SqlValue(path, "SELECT text FROM cards"), call.data);
  EXPECT_EQ(service::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
  // Kept again after the fold, the card goes on from what its row holds.
  call.data += "more";
  ASSERT_EQ(service::KeepCardSoFar(store, id, call), 0) << service::StoreError(store);
  EXPECT_EQ(service::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
}

// The call's end writes its data whole from the record, complete or
// partial, and leaves no pieces; the store refuses to keep a call it does
// not have, or less data than it holds of one.
TEST_F(StoreTest, TheEndOfACallKeptAsItGoesWritesItWhole) {
  for (Outcome outcome : {Outcome::kComplete, Outcome::kPartial}) {
    SCOPED_TRACE(static_cast<int>(outcome));
    CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
    int64_t id = service::OpenCall(store, call);
    ASSERT_GT(id, 0) << service::StoreError(store);
    call.outcome = Outcome::kComplete;
    for (const char *stretch : {"abc", "def"}) {
      call.data += stretch;
      ASSERT_EQ(service::KeepCardSoFar(store, id, call), 0) << service::StoreError(store);
    }
    call.data += "g";
    call.outcome = outcome;
    ASSERT_EQ(service::UpdateCall(store, id, call), 0) << service::StoreError(store);
    EXPECT_EQ(SqlValue(path, "SELECT count(*) FROM pieces"), "0");
    std::string card = "none", partial = "none";
    EXPECT_EQ(service::LoadCard(store, id, &card), outcome == Outcome::kComplete ? 0 : 1);
    EXPECT_EQ(service::LoadPartial(store, id, &partial), outcome == Outcome::kComplete ? 1 : 0);
    EXPECT_EQ(outcome == Outcome::kComplete ? card : partial, "abcdefg");

    call.data = "ab";
    EXPECT_EQ(service::KeepCardSoFar(store, id, call), -1);
    EXPECT_EQ(service::KeepCardSoFar(store, id + 100, call), -1);
    EXPECT_STRNE(service::StoreError(store), "");
  }
}

// Each block of a card kept as it goes costs the store the same, however
// long the card has grown: over the last hundred blocks of a card of four
// hundred, the log grows about as much as over the first hundred. A reader
// holds its snapshot meanwhile, so that the log is never reset and its size
// counts every page written.
TEST_F(StoreTest, EachBlockKeptCostsTheSameHoweverLongTheCard) {
  CallRecord call = Record("0814711", "", Outcome::kOpen, 0);
  int64_t id = service::OpenCall(store, call);
  ASSERT_GT(id, 0) << service::StoreError(store);
  sqlite3 *reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM calls", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<uintmax_t> log = {std::filesystem::file_size(path + "-wal")};
  call.outcome = Outcome::kComplete;
  for (int block = 1; block <= 400; ++block) {
    call.data += std::string(1000, static_cast<char>('a' + block % 26));
    call.blocks = block;
    ASSERT_EQ(service::KeepCardSoFar(store, id, call), 0) << service::StoreError(store);
    if (block % 100 == 0) log.push_back(std::filesystem::file_size(path + "-wal"));
  }
  sqlite3_close(reader);
  uintmax_t first = log[1] - log[0], last = log[4] - log[3];
  EXPECT_GT(first, 100u * 1000u) << "every block is in the log";
  EXPECT_GT(last, 100u * 1000u) << "every block is in the log";
  EXPECT_LE(last, first + first / 2) << "first hundred blocks " << first << " bytes, last hundred " << last;
  std::string text;
  EXPECT_EQ(service::LoadCard(store, id, &text), 0);
  EXPECT_EQ(text, call.data);
}

// The tables of a store of the first release (version 1, no user_version),
// as it made them: the store's own older schema, byte for byte.
const char kVersion1Schema[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE IF NOT EXISTS calls ("
    "  id INTEGER PRIMARY KEY,"
    "  customer TEXT NOT NULL, protocol INTEGER NOT NULL, blocksize INTEGER NOT NULL,"
    "  version TEXT NOT NULL, bytes INTEGER NOT NULL, blocks INTEGER NOT NULL,"
    "  naks INTEGER NOT NULL, started INTEGER NOT NULL, ended INTEGER NOT NULL,"
    "  outcome TEXT NOT NULL CHECK (outcome IN ('complete', 'partial')),"
    "  hung_up INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cards ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), text BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS partials ("
    "  call INTEGER PRIMARY KEY REFERENCES calls(id), data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pieces ("
    "  call INTEGER NOT NULL REFERENCES calls(id), offset INTEGER NOT NULL, data BLOB NOT NULL,"
    "  PRIMARY KEY (call, offset));";

// A store of version 1 with three calls: two complete, one partial, and
// pieces of a card kept as it went by a service that was killed.
std::string Version1Store(const std::string &name) {
  std::string file = TempPath(name);
  sqlite3 *db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, kVersion1Schema, nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO calls VALUES (1, '0814711', 2, 128, '1.6', 5, 2, 0, 10, 20, 'complete', 0);"
                         "INSERT INTO cards VALUES (1, 'first');"
                         "INSERT INTO calls VALUES (2, '0814712', 2, 128, '1.6', 4, 1, 1, 30, 40, 'partial', 1);"
                         "INSERT INTO partials VALUES (2, 'half');"
                         "INSERT INTO calls VALUES (3, '0814713', 2, 128, '1.6', 11, 3, 0, 50, 0, 'complete', 0);"
                         "INSERT INTO cards VALUES (3, 'kept');"
                         "INSERT INTO pieces VALUES (3, 4, ' so far');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  return file;
}

// What the store of version 1 holds, as read through the store.
void ExpectVersion1Calls(service::Store *store) {
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0) << service::StoreError(store);
  ASSERT_GE(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].id, i + 1);
    EXPECT_EQ(calls[i].record.customer, "081471" + std::to_string(i + 1));
    EXPECT_EQ(calls[i].record.address, "") << "not known to the first release";
    EXPECT_EQ(calls[i].record.startedAt, 0);
    EXPECT_EQ(calls[i].record.endedAt, 0);
  }
  EXPECT_EQ(calls[1].record.outcome, Outcome::kPartial);
  EXPECT_TRUE(calls[1].record.hungUp);
  std::string text;
  EXPECT_EQ(service::LoadCard(store, 1, &text), 0);
  EXPECT_EQ(text, "first");
  EXPECT_EQ(service::LoadPartial(store, 2, &text), 0);
  EXPECT_EQ(text, "half");
  EXPECT_EQ(service::LoadCard(store, 3, &text), 0);
  EXPECT_EQ(text, "kept so far");
}

// Opened to read, a store of version 1 reads as it is and stays so on disk;
// opened by a service, it is brought up to this version with every call
// and card, and new calls get their caller and times.
TEST(StoreVersionTest, AStoreOfTheFirstReleaseIsBroughtUpToThisVersion) {
  std::string file = Version1Store("first-release.db");
  const char *calls = "SELECT group_concat(name, ', ') FROM pragma_table_info('calls')";
  const std::string oldColumns =
      "id, customer, protocol, blocksize, version, bytes, blocks, naks, started, ended, outcome, hung_up";
  std::string error;
  service::Store *store = service::OpenStoreToRead(file, &error);
  ASSERT_NE(store, nullptr) << error;
  ExpectVersion1Calls(store);
  service::CloseStore(store);
  EXPECT_EQ(SqlValue(file, "PRAGMA user_version"), "0");
  EXPECT_EQ(SqlValue(file, calls), oldColumns) << "a store opened to read is not migrated";

  store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(SqlValue(file, "PRAGMA user_version"), std::to_string(service::kSchemaVersion));
  EXPECT_EQ(SqlValue(file, calls), oldColumns + ", address, started_at, ended_at");
  EXPECT_EQ(SqlValue(file, "SELECT count(*) FROM sqlite_master WHERE name = 'calls_started_at'"), "1");
  ExpectVersion1Calls(store);
  ASSERT_EQ(service::FoldPieces(store), 0) << service::StoreError(store);
  CallRecord call = Record("0814714", "new", Outcome::kComplete, 60);
  call.address = "tcp:127.0.0.1:40312";
  call.startedAt = 1798261200000;
  call.endedAt = 1798261242000;
  ASSERT_EQ(service::SaveCall(store, call), 0) << service::StoreError(store);
  service::CloseStore(store);

  // Reopened, it is of this version already, and a store made new has the
  // same columns.
  store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  ExpectVersion1Calls(store);
  std::vector<service::StoredCall> all;
  ASSERT_EQ(service::LoadCalls(store, &all), 0);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].record.address, "tcp:127.0.0.1:40312");
  EXPECT_EQ(all[3].record.startedAt, 1798261200000);
  EXPECT_EQ(all[3].record.endedAt, 1798261242000);
  service::CloseStore(store);
  std::string fresh = TempPath("fresh.db");
  service::CloseStore(service::OpenStore(fresh, &error));
  EXPECT_EQ(SqlValue(fresh, calls), SqlValue(file, calls));
  EXPECT_EQ(IntegrityCheck(file), "ok");
}

// A store of version 2 has this version's tables but not the index of the
// start times: opened to read it stays so, and reads the calls since a
// time all the same; a service's opening adds the index, which that look
// then takes, with every call kept.
TEST(StoreVersionTest, AStoreOfVersion2GetsTheIndexOfTheStartTimes) {
  std::string file = TempPath("version-2.db"), error;
  service::Store *store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  for (int64_t day = 0; day < 3; ++day) {
    CallRecord call = Record("0814711", "card " + std::to_string(day), Outcome::kComplete, 0);
    call.startedAt = 1798243200000 + day * 86400000;   // 2026-12-26, 27, 28
    ASSERT_EQ(service::SaveCall(store, call), 0) << service::StoreError(store);
  }
  service::CloseStore(store);
  ASSERT_TRUE(SqlRun(file, "DROP INDEX calls_started_at; PRAGMA user_version = 2"));
  const char *index = "SELECT count(*) FROM sqlite_master WHERE name = 'calls_started_at'";
  const int64_t since = 1798243200000 + 86400000;
  std::vector<service::StoredCall> calls;

  store = service::OpenStoreToRead(file, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(service::LoadCallsStarted(store, since, INT64_MAX, &calls), 0) << service::StoreError(store);
  EXPECT_EQ(calls.size(), 2u);
  service::CloseStore(store);
  EXPECT_EQ(SqlValue(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(SqlValue(file, index), "0");

  store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(SqlValue(file, "PRAGMA user_version"), std::to_string(service::kSchemaVersion));
  EXPECT_EQ(SqlValue(file, index), "1");
  ASSERT_EQ(service::LoadCallsStarted(store, since, INT64_MAX, &calls), 0) << service::StoreError(store);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 2);
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  EXPECT_EQ(calls.size(), 3u);
  service::CloseStore(store);
  // The look since a time is the index's, not a walk through the table.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt *plan = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT id, customer FROM calls WHERE started_at >= 1 ORDER BY +id", -1,
                         &plan, nullptr),
      SQLITE_OK);
  std::string details;
  while (sqlite3_step(plan) == SQLITE_ROW) details += reinterpret_cast<const char *>(sqlite3_column_text(plan, 3));
  sqlite3_finalize(plan);
  sqlite3_close(db);
  EXPECT_NE(details.find("USING INDEX calls_started_at"), std::string::npos) << details;
  EXPECT_EQ(IntegrityCheck(file), "ok");
}

// A store of a version this program does not know yet is refused, to read
// as well as to write, with both versions named, and left as it was.
TEST(StoreVersionTest, ANewerStoreIsRefused) {
  std::string file = TempPath("newer.db");
  std::string error;
  service::CloseStore(service::OpenStore(file, &error));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  const std::string newer = std::to_string(service::kSchemaVersion + 1);
  ASSERT_EQ(sqlite3_exec(db, ("PRAGMA user_version = " + newer).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::string before = ReadFileText(file);
  for (auto open : {service::OpenStore, service::OpenStoreToRead}) {
    error.clear();
    EXPECT_EQ(open(file, &error), nullptr);
    EXPECT_NE(error.find("of version " + newer + ", newer than version " + std::to_string(service::kSchemaVersion)),
              std::string::npos)
        << error;
  }
  EXPECT_EQ(ReadFileText(file), before);
}

// A backup taken while another connection stores call after call, each its
// own transaction: the copy is a store with every call committed before the
// backup began, each whole with its card, and no file is left beside it.
TEST(StoreBackupTest, ACopyTakenWhileCallsAreStoredHasEveryCallCommittedBefore) {
  std::string folder = TempPath("busy");
  std::string file = folder + "/service.db";
  std::string error;
  service::Store *writer = service::OpenStore(file, &error);
  ASSERT_NE(writer, nullptr) << error;
  std::atomic<int> committed{0};
  std::atomic<bool> stop{false};
  std::thread writing([&] {
    for (int i = 1; !stop; ++i) {
      CallRecord call = Record("081" + std::to_string(i), std::string(2000 + i, static_cast<char>('a' + i % 26)),
                               Outcome::kComplete, static_cast<uint64_t>(i));
      call.startedAt = 1798261200000 + i;
      if (service::SaveCall(writer, call) != 0) {
        ADD_FAILURE() << service::StoreError(writer);
        return;
      }
      committed = i;
    }
  });
  while (committed < 20) std::this_thread::yield();
  service::Store *reader = service::OpenStoreToRead(file, &error);
  ASSERT_NE(reader, nullptr) << error;
  std::string copy = folder + "/backup.db";
  int before = committed;
  int rc = service::BackupStore(reader, copy);
  int after = committed;
  stop = true;
  writing.join();
  service::CloseStore(writer);
  ASSERT_EQ(rc, 0) << service::StoreError(reader);
  service::CloseStore(reader);
  EXPECT_FALSE(std::filesystem::exists(copy + ".new"));
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);

  EXPECT_EQ(IntegrityCheck(copy), "ok");
  service::Store *store = service::OpenStoreToRead(copy, &error);
  ASSERT_NE(store, nullptr) << error;
  std::vector<service::StoredCall> calls;
  ASSERT_EQ(service::LoadCalls(store, &calls), 0);
  EXPECT_GE(static_cast<int>(calls.size()), before);
  EXPECT_LE(static_cast<int>(calls.size()), after + 1);
  for (size_t i = 0; i < calls.size(); ++i) {
    int n = static_cast<int>(i) + 1;
    ASSERT_EQ(calls[i].id, n);
    EXPECT_EQ(calls[i].record.startedAt, 1798261200000 + n);
    std::string card;
    ASSERT_EQ(service::LoadCard(store, n, &card), 0);
    EXPECT_EQ(card, std::string(2000 + n, static_cast<char>('a' + n % 26)));
  }
  service::CloseStore(store);
}

// A backup never replaces a file: neither one at its name nor one at the
// name it is written under first.
TEST(StoreBackupTest, AFileInTheWayIsNeverReplaced) {
  std::string file = TempPath("source.db");
  std::string error;
  service::Store *store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  ASSERT_EQ(service::SaveCall(store, Record("0814711", "card", Outcome::kComplete, 0)), 0);
  for (const char *inTheWay : {"", ".new"}) {
    SCOPED_TRACE(inTheWay);
    std::string copy = TempPath(std::string("in-the-way") + inTheWay + ".db");
    WriteFileText(copy + inTheWay, "someone's file");
    EXPECT_EQ(service::BackupStore(store, copy), -1);
    EXPECT_NE(std::string(service::StoreError(store)).find(copy + inTheWay), std::string::npos)
        << service::StoreError(store);
    EXPECT_EQ(ReadFileText(copy + inTheWay), "someone's file");
    EXPECT_EQ(std::filesystem::exists(copy), *inTheWay == '\0');
  }
  // A store of version 1 is copied as it is.
  std::string old = Version1Store("first-release-copied.db"), copy = TempPath("first-release-copy.db");
  service::Store *first = service::OpenStoreToRead(old, &error);
  ASSERT_NE(first, nullptr) << error;
  ASSERT_EQ(service::BackupStore(first, copy), 0) << service::StoreError(first);
  service::CloseStore(first);
  EXPECT_EQ(SqlValue(copy, "PRAGMA user_version"), "0");
  first = service::OpenStoreToRead(copy, &error);
  ASSERT_NE(first, nullptr) << error;
  ExpectVersion1Calls(first);
  service::CloseStore(first);
  service::CloseStore(store);
}

// A store made before the table of pieces opens as it is and gains it.
TEST(StoreOpenTest, AStoreWithoutPiecesIsTakenAsItIs) {
  std::string file = TempPath("older.db");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db,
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
  service::Store *store = service::OpenStore(file, &error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(service::FoldPieces(store), 0) << service::StoreError(store);
  std::string text;
  EXPECT_EQ(service::LoadCard(store, 7, &text), 0);
  EXPECT_EQ(text, "card");
  service::CloseStore(store);
  EXPECT_EQ(SqlValue(file, "SELECT count(*) FROM pieces"), "0");
}

TEST(StoreOpenTest, FolderThatCannotBeMadeFails) {
  std::string file = TempPath("plain");
  WriteFileText(file, "not a folder");
  std::string error;
  EXPECT_EQ(service::OpenStore(file + "/service.db", &error), nullptr);
  EXPECT_NE(error, "");
}

TEST(StoreOpenTest, FileThatIsNoDatabaseFails) {
  std::string file = TempPath("junk.db");
  WriteFileText(file, std::string(4096, 'j'));
  std::string error;
  EXPECT_EQ(service::OpenStore(file, &error), nullptr);
  EXPECT_NE(error, "");
}

// A file with a table of one of the store's names but other columns is
// another program's: refused, the table and its columns named, the file left
// as it was.
// The columns a table must have go by the version the file says it is of:
// the calls of the first release are another program's in a file of
// version 2. Refused alike when only read.
TEST(StoreOpenTest, TablesOfAnotherProgramAreRefusedAndLeftAsTheyWere) {
  const char *firstCalls =
      "id INTEGER PRIMARY KEY, customer TEXT, protocol INTEGER, blocksize INTEGER, version TEXT, bytes INTEGER,"
      " blocks INTEGER, naks INTEGER, started INTEGER, ended INTEGER, outcome TEXT, hung_up INTEGER";
  const struct {
    const char *table, *columns;
    int version;   // user_version
  } cases[] = {
      {"calls", "id INTEGER PRIMARY KEY, customer TEXT", 0},
      {"calls", "id INTEGER PRIMARY KEY, customer TEXT", 2},
      {"calls", firstCalls, 2},
      {"cards", "call INTEGER PRIMARY KEY, text BLOB, printed INTEGER", 0},
      {"cards", "call INTEGER PRIMARY KEY, text BLOB, printed INTEGER", 2},
      {"partials", "id INTEGER", 0},
      {"pieces", "call INTEGER, at INTEGER, data BLOB", 0},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.columns + ", version " + std::to_string(c.version));
    std::string file = TempPath(std::string("theirs-") + std::to_string(++n) + ".db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    std::string sql = std::string("CREATE TABLE ") + c.table + " (" + c.columns + ");" +
                      "PRAGMA user_version = " + std::to_string(c.version);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string before = ReadFileText(file);
    for (auto open : {service::OpenStore, service::OpenStoreToRead}) {
      std::string error;
      EXPECT_EQ(open(file, &error), nullptr);
      EXPECT_NE(error.find(std::string("its table ") + c.table + " has the columns"), std::string::npos) << error;
      EXPECT_EQ(ReadFileText(file), before);
    }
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
    EXPECT_EQ(service::DefaultStorePath(), "/srv/data/korvel/service.db");
  }
  for (std::optional<std::string> unusable :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/data")}) {
    EnvSetting data("XDG_DATA_HOME", unusable);
    EXPECT_EQ(service::DefaultStorePath(), "/home/someone/.local/share/korvel/service.db");
  }
}

// The name given chooses the store: a connection string of libpq's, as a
// URI or as keywords, is a database on a server, shown without its
// password; anything else is the path of a file, shown as it is.
TEST(StoreNameTest, NameChoosesTheStore) {
  const struct {
    const char *name;
    bool onServer;
    const char *shown;   // nullptr: the name as it is
  } cases[] = {
      {"/var/lib/korvel/service.db", false, nullptr},
      {"service.db", false, nullptr},
      {"./host=x/service.db", false, nullptr},
      {"/srv/a=b/service.db", false, nullptr},
      {"", false, nullptr},
      {"=", false, nullptr},
      {"postgresql://korvel:secret@db.example/korvel", true, "user=korvel dbname=korvel host=db.example"},
      {"postgres://db.example:5433/korvel", true, "dbname=korvel host=db.example port=5433"},
      {"host=/run/postgresql dbname=korvel password=secret", true, "dbname=korvel host=/run/postgresql"},
      {" dbname = korvel", true, "dbname=korvel"},
      {"service=korvel", true, "service=korvel"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(service::StoreOnServer(c.name), c.onServer);
    EXPECT_EQ(service::StoreName(c.name), c.shown ? c.shown : c.name);
  }
}

}   // namespace
