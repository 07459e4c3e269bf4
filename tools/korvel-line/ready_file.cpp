// The ready file, written to a temporary name and renamed over the old, so
// that a reader never sees half of it.
#include "tools/korvel-line/ready_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

bool WriteReadyFile(const std::string &path, const std::vector<std::string> &places) {
  std::string temporary = path + ".tmp";
  FILE *f = std::fopen(temporary.c_str(), "w");
  bool ok = f != nullptr;
  if (ok) {
    for (const std::string &place : places) std::fprintf(f, "%s\n", place.c_str());
    ok = std::fclose(f) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
  }
  if (!ok) std::fprintf(stderr, "korvel-line: %s: %s\n", path.c_str(), std::strerror(errno));
  return ok;
}

void RemoveReadyFile(const std::string &path) { unlink(path.c_str()); }
