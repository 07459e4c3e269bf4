// The process heap, behind MemAlloc and MemFree.
#pragma once
#include <cstddef>

struct MemorySeam {
  void *(*Alloc)(size_t size);   // null when no memory is available
  void (*Free)(void *block);
};

const MemorySeam &Memory();
void UseMemory(const MemorySeam *seam);
const MemorySeam &SystemMemory();
