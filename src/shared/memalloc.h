// The library's two wrappers around the process heap. Every dynamic buffer
// of a transmission comes from here; null means no memory, and the caller
// decides what that means.
#pragma once
#include <cstddef>

void *MemAlloc(size_t size);
void MemFree(void *block);   // null is ignored
