// korvel stamp get|set: a stamp of a profile file, read, or written and
// read back.
#include <cstdio>
#include <cstring>

#include "korvel.h"
#include "tools/korvel/command_line.h"
#include "tools/korvel/commands.h"

// The library reads a stamp of 80 characters back as its first 79.
static const size_t kStampReadBack = 79;

int StampCommand(int argc, char **argv) {
  if (argc == 3 && IsHelp(argv[2])) return Usage(true);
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
    const char *profile = argv[3], *key = argv[4], *value = argv[5];
    // After a write the answer is the profile flush's, not a ResultCode, so
    // the stamp is read back: a missing folder, or a key or value that the
    // profile format cannot hold ("=" in the key, a line break), leaves
    // nothing to read.
    if (Korvel_Stamp(profile, key, value) == KORVEL_TOO_LONG) {
      std::fprintf(stderr, "korvel: a stamp holds at most 80 characters\n");
      return KORVEL_TOO_LONG;
    }
    if (!*value) return 0;   // an empty stamp reads back as no stamp at all
    char back[80];
    if (Korvel_ReadStamp(profile, key, back) != KORVEL_OK) {
      std::fprintf(stderr, "korvel: the stamp %s was not written to %s\n", key, profile);
      return 1;
    }
    // The profile format trims blanks and quotes around a value as it reads it.
    if (std::strncmp(back, value, kStampReadBack) != 0)
      std::fprintf(stderr, "korvel: warning: the stamp %s in %s reads back as \"%s\"\n", key, profile, back);
    return 0;
  }
  return Usage();
}
