// korvel-host: a Windows host program that loads KORVELLIB.dll at run time,
// as a product's set-up program does, and calls its exports by ordinal.
//
//   korvel-host message ID
//   korvel-host stamp get PROFILE KEY
//   korvel-host stamp set PROFILE KEY VALUE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvel.h"

template <typename F>
static F Export(HMODULE dll, int ordinal) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

int main(int argc, char **argv) {
  HMODULE dll = LoadLibraryA("KORVELLIB.dll");
  if (!dll) {
    std::fprintf(stderr, "korvel-host: cannot load KORVELLIB.dll\n");
    return 1;
  }
  auto readStamp = Export<decltype(&Korvel_ReadStamp)>(dll, 2);
  auto stamp = Export<decltype(&Korvel_Stamp)>(dll, 3);
  auto codeToString = Export<decltype(&Korvel_CodeToString)>(dll, 24);

  if (argc == 3 && std::strcmp(argv[1], "message") == 0) {
    char text[81];
    if (codeToString(std::atoi(argv[2]), text) == 0) return 1;
    std::printf("%s\n", text);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "stamp") == 0 && std::strcmp(argv[2], "get") == 0) {
    char value[80];
    int32_t rc = readStamp(argv[3], argv[4], value);
    if (rc == KORVEL_OK) std::printf("%s\n", value);
    return rc;
  }
  if (argc == 6 && std::strcmp(argv[1], "stamp") == 0 && std::strcmp(argv[2], "set") == 0) {
    return stamp(argv[3], argv[4], argv[5]) == KORVEL_TOO_LONG ? KORVEL_TOO_LONG : 0;
  }
  std::fprintf(stderr, "usage: korvel-host message ID | stamp get PROFILE KEY | stamp set PROFILE KEY VALUE\n");
  return 2;
}
