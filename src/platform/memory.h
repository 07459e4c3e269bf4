// The process heap, behind MemAlloc and MemFree, and the movable global
// blocks that printing reads the card into.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemorySeam {
  void *(*Alloc)(size_t size);   // null when no memory is available
  void (*Free)(void *block);
  void *(*AllocMovable)(uint32_t size);   // a movable zero-filled global block, or null
  void *(*LockMovable)(void *block);      // its bytes, or null
  void (*UnlockMovable)(void *block);
  void (*FreeMovable)(void *block);
};

const MemorySeam &Memory();
void UseMemory(const MemorySeam *seam);
const MemorySeam &SystemMemory();
