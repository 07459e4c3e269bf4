// What the registration service stored, for an operator: the calls and the
// cards of the complete ones, as text for a terminal, as JSON for other
// systems or as a CSV table for a spreadsheet; a backup of the store; and
// calls forgotten. The cards command of korvel-line and korvel-service
// alike, the backup and forget commands of korvel-service. Native build
// only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/store.h"

// The store a command takes when its --db names none, found by its
// program: a program with a config file has read its db there.
struct StoreChoice {
  std::string db;
  std::string from;          // where db was found, for the usage: "FILE", or "" for the default
  std::string configUsage;   // the usage's lines of the program's --config, or ""
};

// `PROGRAM cards [--db PATH] [--list] [--json | --csv] [--since TIME] [ID]`,
// argv[0] being "cards". Answers the exit status: 0, 1 on a missing store,
// a store error or an unknown ID, 2 after the command's usage on a wrong
// argument.
int CardsCommand(const char *program, int argc, char **argv, const StoreChoice &choice);
// `PROGRAM backup [--db PATH] DEST`, argv[0] being "backup". Answers 0, 1
// when there is no copy (no store, DEST there already, a store error), or 2
// after the command's usage on a wrong argument, and after saying that
// pg_dump copies a store on a PostgreSQL server.
int BackupCommand(const char *program, int argc, char **argv, const StoreChoice &choice);
// `PROGRAM forget [--db PATH] ID... | --before TIME`, argv[0] being
// "forget": removes those calls and their cards from the store, leaving no
// copy in its files (ForgetCalls), and says which. Answers 0, 1 when the
// store fails or a copy is left in its log, or 2 after the usage on a wrong
// argument.
int ForgetCommand(const char *program, int argc, char **argv, const StoreChoice &choice);

// A caller's text (8-bit Windows text) in UTF-8, each control character but
// tab, CR and LF as U+FFFD: the CSV table's, which has no escapes, and the
// web console's, on which such a character could not be told apart.
std::string CallerText(const std::string &text);

// For the web console, which shows what these commands show: the calls as
// the table of `cards --csv`, and a time in UTC as --since takes it.
std::string CallsCsv(const std::vector<service::StoredCall> &calls);
bool ParseUtcTime(std::string_view text, int64_t *ms);
