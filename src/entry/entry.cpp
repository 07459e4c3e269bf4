// The library entry point. It keeps the instance handle when the library is
// attached to a process and does nothing else, so loading never fails here.
#include "entry/entry.h"

static void *instanceHandle = nullptr;

int32_t LibraryEntry(void *instance, uint32_t reason, void * /*reserved*/) {
  if (reason == 1) instanceHandle = instance;   // DLL_PROCESS_ATTACH
  return 1;
}

void *LibraryInstance() { return instanceHandle; }
