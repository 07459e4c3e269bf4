// The ready file, written to a temporary name and renamed over the old.
#include "service/ready_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace service {

bool WriteReadyFile(const std::string &path, const std::vector<std::string> &lines, std::string *error) {
  const std::string temporary = path + ".new";
  FILE *f = std::fopen(temporary.c_str(), "w");
  bool ok = f != nullptr;
  if (ok) {
    for (const std::string &line : lines) std::fprintf(f, "%s\n", line.c_str());
    ok = std::fclose(f) == 0 && std::rename(temporary.c_str(), path.c_str()) == 0;
  }
  if (ok) return true;
  *error = std::strerror(errno);
  std::remove(temporary.c_str());
  return false;
}

}   // namespace service
