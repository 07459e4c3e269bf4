// Test helpers: the counting heap, the recording callback and temp files.
#include "tests/support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32)
// No test may reach a real serial device: COM1 to COM4 lead nowhere unless a
// test points one at a pty of its own. (Under Wine, scripts/wine-run maps them.)
const bool kNoPorts = [] {
  for (int n = 1; n <= 4; ++n) {
    std::string name = "KORVEL_COM" + std::to_string(n);
    setenv(name.c_str(), ("/nonexistent/korvel-com" + std::to_string(n)).c_str(), 1);
  }
  return true;
}();
#endif

int allocations = 0, failures = 0, releases = 0, failAt = 0;

void *ProbeAlloc(size_t size) {
  ++allocations;
  if (failAt && allocations == failAt) {
    ++failures;
    return nullptr;
  }
  return SystemMemory().Alloc(size);
}

void ProbeFree(void *block) {
  ++releases;
  SystemMemory().Free(block);
}

const MemorySeam kProbe = {ProbeAlloc,
                           ProbeFree,
                           SystemMemory().AllocMovable,
                           SystemMemory().LockMovable,
                           SystemMemory().UnlockMovable,
                           SystemMemory().FreeMovable};
}   // namespace

HeapProbe::HeapProbe() {
  allocations = failures = releases = failAt = 0;
  UseMemory(&kProbe);
}
HeapProbe::~HeapProbe() { UseMemory(nullptr); }
void HeapProbe::FailAt(int n) { failAt = n ? allocations + n : 0; }
int HeapProbe::Outstanding() const { return allocations - failures - releases; }
int HeapProbe::Allocations() const { return allocations; }

Reports reports;
void KORVEL_STDCALL RecordText(intptr_t report) {
  reports.texts.emplace_back(reinterpret_cast<const char *>(report));
  reports.addresses.push_back(report);
}
void KORVEL_STDCALL RecordCode(intptr_t report) { reports.codes.push_back(report); }

std::string TempPath(const std::string &name) {
  static std::string folder;
  if (folder.empty()) {
#if defined(_WIN32)
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    folder = std::string(base) + "korvel-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\";
#else
    char pattern[] = "/tmp/korvel-test-XXXXXX";
    folder = std::string(mkdtemp(pattern)) + "/";
#endif
    // Every test program makes its own folder: it goes when the program ends.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  static int serial = 0;
  return folder + std::to_string(++serial) + "-" + name;
}

std::string ReadFileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
