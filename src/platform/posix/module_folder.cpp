// The library's module on Linux: dladdr on one of the library's own
// functions names the file that holds its code, libkorvel.so or the program
// that links it statically. $KORVEL_INI comes first, for tests and for a
// vendor who keeps the file elsewhere.
#include "platform/module_folder.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

static uint32_t Copy(const char *folder, size_t folderLength, const char *name, char *out, uint32_t size) {
  size_t nameLength = std::strlen(name);
  if (folderLength + nameLength + 1 > size) return 0;
  std::memcpy(out, folder, folderLength);
  std::memcpy(out + folderLength, name, nameLength + 1);
  return static_cast<uint32_t>(folderLength + nameLength);
}

uint32_t LibraryProfilePath(const char *name, char *out, uint32_t size) {
  const char *chosen = getenv("KORVEL_INI");
  // A bare name is the current folder's, not the per-user profile folder.
  if (chosen && *chosen)
    return Copy(std::strchr(chosen, '/') ? "" : "./", std::strchr(chosen, '/') ? 0 : 2, chosen, out, size);
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&LibraryProfilePath), &info) || !info.dli_fname) return 0;
  const char *slash = std::strrchr(info.dli_fname, '/');
  if (!slash) return Copy("./", 2, name, out, size);
  return Copy(info.dli_fname, static_cast<size_t>(slash - info.dli_fname) + 1, name, out, size);
}
