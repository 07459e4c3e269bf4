// Fuzzes the Linux profile files: any file content, read and then written.
// A write must read back; the other entries of the file must not change.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch_file.h"
#include "platform/profile.h"

static std::string Read(const char *section, const char *key, const char *file) {
  char out[128];
  SystemProfile().ReadString(section, key, "\x01", out, sizeof out, file);
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static ScratchFile profile("fuzz.ini");
  const std::string &file = profile.path;
  FILE *f = std::fopen(file.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const char *sections[] = {"STAMP", "stamp", "Other", "a"};
  const char *keys[] = {"Key", "key", "x", "b"};
  std::string before[4][4];
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) before[s][k] = Read(sections[s], keys[k], file.c_str());

  if (!SystemProfile().WriteString("STAMP", "Key", "written value", file.c_str())) return 0;
  if (Read("STAMP", "Key", file.c_str()) != "written value") std::abort();
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 4; ++k) {
      bool same = strcasecmp(sections[s], "STAMP") == 0 && strcasecmp(keys[k], "Key") == 0;
      if (!same && Read(sections[s], keys[k], file.c_str()) != before[s][k]) std::abort();
    }
  }
  return 0;
}
