// korvel: the command line of the native build.
//
//   korvel message ID              the text of a message, placeholders replaced
//   korvel messages                every message of the table
//   korvel stamp get PROFILE KEY   a stamp value
//   korvel stamp set PROFILE KEY VALUE
//
// The exit status is the library's answer where it is a ResultCode.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvel.h"

static int Usage() {
  std::fprintf(stderr,
               "usage: korvel message ID\n"
               "       korvel messages\n"
               "       korvel stamp get PROFILE KEY\n"
               "       korvel stamp set PROFILE KEY VALUE\n");
  return 2;
}

static int Message(const char *id) {
  char text[81];
  int32_t n = Korvel_CodeToString(std::atoi(id), text);
  if (n == 0) {
    std::fprintf(stderr, "korvel: no message %s\n", id);
    return 1;
  }
  std::printf("%s\n", text);
  return 0;
}

static int Messages() {
  char text[81];
  for (int id = 100; id <= 509; ++id) {
    if (Korvel_CodeToString(id, text) > 0) std::printf("%d  %s\n", id, text);
  }
  return 0;
}

static int Stamp(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[2], "get") == 0) {
    char value[80];
    int32_t rc = Korvel_ReadStamp(argv[3], argv[4], value);
    if (rc != KORVEL_OK) {
      std::fprintf(stderr, "korvel: no stamp %s in %s\n", argv[4], argv[3]);
      return rc;
    }
    std::printf("%s\n", value);
    return 0;
  }
  if (argc == 6 && std::strcmp(argv[2], "set") == 0) {
    // After a write the answer is the profile flush's, not a ResultCode.
    if (Korvel_Stamp(argv[3], argv[4], argv[5]) == KORVEL_TOO_LONG) {
      std::fprintf(stderr, "korvel: a stamp holds at most 80 characters\n");
      return KORVEL_TOO_LONG;
    }
    return 0;
  }
  return Usage();
}

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "message") == 0) return Message(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "messages") == 0) return Messages();
  if (argc >= 2 && std::strcmp(argv[1], "stamp") == 0) return Stamp(argc, argv);
  return Usage();
}
