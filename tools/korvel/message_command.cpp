// korvel message ID and korvel messages: the library's message table, one
// text or all of them.
#include <cstdio>
#include <string>

#include "korvel.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"

static int Message(const char *id) {
  char text[81];
  int32_t number = 0;
  // Text that is not a number ends with 2 here, while a number without a message ends with 1
  // below.
  if (!Number(id, &number)) return Refuse(std::string("a message ID is a number, not ") + id);
  if (Korvel_CodeToString(number, text) == 0) {
    std::fprintf(stderr, "korvel: no message %s\n", id);
    return 1;
  }
  std::printf("%s\n", text);
  return 0;
}

static int ListMessages() {
  char text[81];
  // IDs without a text are skipped. An ID outside 100 to 509 is not listed, though Message still
  // looks it up.
  for (int id = 100; id <= 509; ++id) {
    if (Korvel_CodeToString(id, text) > 0) std::printf("%d  %s\n", id, text);
  }
  return 0;
}

int MessageCommand(int argc, char **argv) {
  if (argc != 3) return Usage();
  // Help is checked first, or Message would refuse the help word as not a number.
  return IsHelp(argv[2]) ? Usage(true) : Message(argv[2]);
}

int MessagesCommand(int argc, char **argv) { return WithoutArguments(argc, argv, ListMessages); }
