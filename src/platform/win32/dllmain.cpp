// The DLL entry point hands over to the library entry.
#include <windows.h>

#include "entry/entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return LibraryEntry(instance, reason, reserved);
}
