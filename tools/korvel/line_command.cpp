// korvel line: the modem and the service on ptys. They run in a program of
// their own, korvel-line beside this one, which takes the arguments after
// the command's name.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/korvel/commands.h"

int LineCommand(int /*argc*/, char **argv) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string line = std::string(self, std::strrchr(self, '/') + 1) + "korvel-line";
  argv[1] = const_cast<char *>(line.c_str());
  execv(line.c_str(), argv + 1);
  std::perror(line.c_str());
  return 1;
}
