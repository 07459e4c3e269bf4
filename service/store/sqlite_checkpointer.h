// Checkpoints of a SQLite store in WAL mode, beside its writer: SQLite
// would copy the log back into the file inside a commit, with a sync of the
// file, every thousand pages, holding that commit (and the ACKs waiting on
// it) for as long. Here the writer's commits only say how long the log has
// grown, and a connection of its own in a thread of its own copies it back
// without holding any writer or reader up. Only a log that writes without a
// pause have let grow to ten times that is copied back by the writer.
#pragma once
#include <sqlite3.h>

#include <string>

namespace service {

struct SqliteCheckpointer;

// Takes over the checkpoints of writer, a connection to the file at path.
// Answers nullptr, leaving SQLite's own checkpoints as they were, when no
// connection or thread could be had.
SqliteCheckpointer *StartCheckpoints(sqlite3 *writer, const std::string &path);
// Ends the thread after the checkpoint it may be making; before the
// writer closes.
void StopCheckpoints(SqliteCheckpointer *checkpointer);

}   // namespace service
