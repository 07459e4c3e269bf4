// The memory seam's backend: the system's unless another was put in its place.
#include "platform/memory.h"
#include "platform/seam.h"

KORVEL_SEAM(MemorySeam, Memory, UseMemory, SystemMemory)
