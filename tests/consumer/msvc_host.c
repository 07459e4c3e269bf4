/* A host as Visual C++ builds one, compiled by clang in MSVC mode and linked
   by lld-link against the installed import library with the linker's x86
   defaults (/SAFESEH among them). There are no MSVC headers or C runtime
   here, so it is its own entry point and answers through its exit code:
   0 when both conventions reach the DLL. */
#include "korvel.h"

int KORVEL_CDECL Start(void) {
  char text[256];
  if (Korvel_CodeToString(401, text) != 24) return 1;
  if (Korvel_Hardware(0) != 1) return 2;
  return 0;
}
