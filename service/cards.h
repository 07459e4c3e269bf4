// What the registration service stored, for an operator: the calls and the
// cards of the complete ones, as text for a terminal, as JSON for other
// systems or as a CSV table for a spreadsheet; and a backup of the store.
// The cards command of korvel-line and korvel-service alike, and the
// backup command of korvel-service. Native build only.
#pragma once

// `PROGRAM cards [--db PATH] [--list] [--json | --csv] [--since TIME] [ID]`,
// argv[0] being "cards". Answers the exit status: 0, 1 on a missing store,
// a store error or an unknown ID, 2 after the command's usage on a wrong
// argument.
int CardsCommand(const char *program, int argc, char **argv);
// `PROGRAM backup [--db PATH] DEST`, argv[0] being "backup". Answers 0, 1
// when there is no copy (no store, DEST there already, a store error), or 2
// after the command's usage on a wrong argument, and after saying that
// pg_dump copies a store on a PostgreSQL server.
int BackupCommand(const char *program, int argc, char **argv);
