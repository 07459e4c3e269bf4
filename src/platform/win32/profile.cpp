// Profile files on Windows: the private-profile functions themselves.
#include "platform/profile.h"

#include <windows.h>

static int Win32WriteString(const char *section, const char *key, const char *value, const char *file) {
  return WritePrivateProfileStringA(section, key, value, file);
}

static uint32_t Win32ReadString(const char *section, const char *key, const char *fallback, char *out, uint32_t size,
                                const char *file) {
  return GetPrivateProfileStringA(section, key, fallback, out, size, file);
}

const ProfileSeam &SystemProfile() {
  static const ProfileSeam seam = {Win32WriteString, Win32ReadString};
  return seam;
}
