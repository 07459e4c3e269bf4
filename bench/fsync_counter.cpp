// For the store's benchmark, preloaded into korvel-service: fdatasync and
// fsync counted and, with KORVEL_FSYNC=skip, made to return at once, so that
// a run shows what durability costs. At exit the count goes to the file
// KORVEL_FSYNC_COUNT.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> calls{0};

bool Skipped() {
  const char *mode = std::getenv("KORVEL_FSYNC");
  return mode && std::strcmp(mode, "skip") == 0;
}

using SyncCall = int (*)(int);

// Counts the call, then makes it (the system's own, found once) unless skipped.
int Pass(SyncCall *real, const char *name, int fd) {
  ++calls;
  if (Skipped()) return 0;
  if (!*real) *real = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name));
  return *real ? (*real)(fd) : -1;
}

SyncCall realFdatasync = nullptr, realFsync = nullptr;

__attribute__((destructor)) void Report() {
  const char *file = std::getenv("KORVEL_FSYNC_COUNT");
  if (!file) return;
  if (FILE *out = std::fopen(file, "w")) {
    std::fprintf(out, "%ld\n", calls.load());
    std::fclose(out);
  }
}

}   // namespace

extern "C" int fdatasync(int fd) { return Pass(&realFdatasync, "fdatasync", fd); }
extern "C" int fsync(int fd) { return Pass(&realFsync, "fsync", fd); }
