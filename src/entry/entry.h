// The library entry: the instance handle through which the library reaches
// its own resources.
#pragma once
#include <cstdint>

int32_t LibraryEntry(void *instance, uint32_t reason, void *reserved);
void *LibraryInstance();   // null until the library is attached to a process
