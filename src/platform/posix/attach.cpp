// On Linux the library is attached when it is loaded; its instance handle is
// the base address of its own module.
#include <dlfcn.h>

#include "entry/entry.h"

__attribute__((constructor)) static void AttachLibrary() {
  Dl_info info{};
  dladdr(reinterpret_cast<void *>(&AttachLibrary), &info);
  LibraryEntry(info.dli_fbase, 1, nullptr);
}
