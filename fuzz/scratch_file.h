// A file in a folder of its own under /tmp for the fuzz targets that need
// one on disk, removed with its folder when the fuzzer ends.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <string>

struct ScratchFile {
  explicit ScratchFile(const char *name) {
    char pattern[] = "/tmp/korvel-fuzz-XXXXXX";
    if (const char *made = mkdtemp(pattern)) {
      folder = made;
      path = folder + "/" + name;
    }
  }
  ~ScratchFile() {
    if (folder.empty()) return;
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
  std::string folder, path;   // both empty when no folder could be made
};
