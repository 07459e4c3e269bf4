// The profile-file seam: entries of sections of named profile files, with
// the semantics of the Win32 private-profile functions.
#pragma once
#include <cstdint>

struct ProfileSeam {
  // Writes key=value into section of file. A null value removes the entry, a
  // null key the whole section; all three null flushes the cache of file.
  // Answers non-zero on success.
  int (*WriteString)(const char *section, const char *key, const char *value, const char *file);
  // Copies the value (or fallback) into out, at most size - 1 characters and
  // a NUL, and answers the number of characters copied.
  uint32_t (*ReadString)(const char *section, const char *key, const char *fallback, char *out, uint32_t size,
                         const char *file);
};

const ProfileSeam &Profile();
void UseProfile(const ProfileSeam *seam);
const ProfileSeam &SystemProfile();
