// File queries on Linux.
#include <sys/stat.h>

#include "platform/files.h"

bool FileExists(const char *path) {
  struct stat info;
  return stat(path, &info) == 0;
}
