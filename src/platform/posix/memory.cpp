// The process heap on Linux. Linux has no movable blocks: one stays where
// it is, so locking it answers its bytes and unlocking does nothing.
#include "platform/memory.h"

#include <cstdlib>

const MemorySeam &SystemMemory() {
  static const MemorySeam seam = {[](size_t size) { return std::malloc(size); },
                                  [](void *block) { std::free(block); },
                                  [](uint32_t size) { return std::calloc(size, 1); },
                                  [](void *block) { return block; },
                                  [](void *) {},
                                  [](void *block) { std::free(block); }};
  return seam;
}
