// Where the library's own profile file lives: beside the module that holds
// the library's code (the DLL, libkorvel.so, or a program that links the
// library statically), so a vendor ships it next to the library file.
#pragma once
#include <cstdint>

// The path of the profile file `name` in the folder of the library's module
// (natively, $KORVEL_INI names the file instead when it is set and not
// empty). Answers its length, 0 when the folder is unknown or out is too
// small.
uint32_t LibraryProfilePath(const char *name, char *out, uint32_t size);
