// Buffers from the process heap, through the memory seam so that tests can
// make an allocation fail.
#include "shared/memalloc.h"

#include "platform/memory.h"

void *MemAlloc(size_t size) { return Memory().Alloc(size); }

void MemFree(void *block) {
  if (block) Memory().Free(block);
}
