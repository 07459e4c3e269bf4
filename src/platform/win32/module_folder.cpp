// The library's module on Windows: the DLL's file name from its instance
// handle, which the entry point keeps. GetModuleFileNameA is taken from
// KERNEL32 when it is first needed, so that it stays out of the import table.
#include "platform/module_folder.h"

#include <windows.h>

#include <cstring>

#include "entry/entry.h"

using ModuleFileName = DWORD(WINAPI *)(HMODULE, LPSTR, DWORD);

uint32_t LibraryProfilePath(const char *name, char *out, uint32_t size) {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  ModuleFileName fileName =
      kernel ? reinterpret_cast<ModuleFileName>(reinterpret_cast<void *>(GetProcAddress(kernel, "GetModuleFileNameA")))
             : nullptr;
  if (!fileName || size == 0) return 0;
  char path[MAX_PATH];
  DWORD length = fileName(static_cast<HMODULE>(LibraryInstance()), path, sizeof path);
  if (length == 0 || length >= sizeof path) return 0;
  size_t folder = length;   // up to the last backslash, kept
  while (folder > 0 && path[folder - 1] != '\\') --folder;
  size_t nameLength = std::strlen(name);
  if (folder + nameLength + 1 > size) return 0;
  std::memcpy(out, path, folder);
  std::memcpy(out + folder, name, nameLength + 1);
  return static_cast<uint32_t>(folder + nameLength);
}
