/* A host as Visual C++ builds one, compiled by clang in MSVC mode and linked
   by lld-link against the installed import library with the linker's
   defaults (for x86 /SAFESEH among them). There are no MSVC headers or C
   runtime here, so it is its own entry point and answers through its exit
   code: 0 when a cdecl and the stdcall export both answer (on x64 the two
   are one convention). */
#include "korvel.h"

int KORVEL_CDECL Start(void) {
  char text[256];
  if (Korvel_CodeToString(401, text) != 24) return 1;
  if (Korvel_Hardware(0) != 1) return 2;
  return 0;
}
