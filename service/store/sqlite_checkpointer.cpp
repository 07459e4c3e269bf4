#include "service/store/sqlite_checkpointer.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace service {

namespace {

constexpr int kCheckpointPages = 1000;   // SQLite's own threshold
// Under writes without a pause the checkpoints beside the writer never
// catch up with it, and the log, which starts again from its beginning only
// once it was all copied back, only grows: past this many pages the writer
// copies it back itself, once, as SQLite would every thousand.
constexpr int kWritersPages = 10000;

}   // namespace

struct SqliteCheckpointer {
  sqlite3 *db = nullptr;   // the checkpoints' own connection
  std::thread thread;
  std::mutex lock;
  std::condition_variable asked;
  bool due = false, stopping = false;
};

namespace {

// After each commit of the writer, with the pages its log now holds.
int LogGrew(void *arg, sqlite3 *writer, const char *, int pages) {
  if (pages < kCheckpointPages) return SQLITE_OK;
  if (pages >= kWritersPages) {
    sqlite3_wal_checkpoint_v2(writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  auto *c = static_cast<SqliteCheckpointer *>(arg);
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->due = true;
  }
  c->asked.notify_one();
  return SQLITE_OK;
}

// A passive checkpoint waits for nobody: what a reader still needs stays
// in the log for the next one.
void Work(SqliteCheckpointer *c) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(c->lock);
      c->asked.wait(hold, [c] { return c->due || c->stopping; });
      if (c->stopping) return;
      c->due = false;
    }
    sqlite3_wal_checkpoint_v2(c->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
}

}   // namespace

SqliteCheckpointer *StartCheckpoints(sqlite3 *writer, const std::string &path) {
  auto *c = new SqliteCheckpointer;
  // The connection knows the file is in WAL mode only once it has read it.
  if (sqlite3_open_v2(path.c_str(), &c->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(c->db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(c->db);
    delete c;
    return nullptr;
  }
  try {
    c->thread = std::thread(Work, c);
  } catch (const std::system_error &) {
    sqlite3_close(c->db);
    delete c;
    return nullptr;
  }
  sqlite3_wal_hook(writer, LogGrew, c);   // in place of SQLite's own checkpoints
  return c;
}

void StopCheckpoints(SqliteCheckpointer *c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    c->stopping = true;
  }
  c->asked.notify_one();
  c->thread.join();
  sqlite3_close(c->db);
  delete c;
}

}   // namespace service
