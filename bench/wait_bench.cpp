// How much of the processor the library's waits take, and how soon a message
// posted by the host gets dispatched during them. Run against a modem on
// COM1 (scripts/bench maps COM1 to a pty of korvel-line); prints, does not judge.
//
//   wait_bench [PHONE]
//
// Goals: a wait takes at most 0.3% of one core natively, and at most 1%
// under Wine in the waiting thread and wineserver together; a host message
// is dispatched within 20 ms on Windows, where it wakes the wait, and within
// the pump's turn of 40 ms natively. Each row prints its cost over its goal;
// the rows with host messages pay for the messages too (under Wine each
// message costs the server as much as a wake-up).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/dial.h"
#include "modem/matcher.h"
#include "modem/timers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

using Clock = std::chrono::steady_clock;

static double ThreadCpuSeconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto seconds = [](FILETIME t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
#endif
}

#if defined(_WIN32)
static const double kGoal = 1.0;   // percent of a core, with wineserver

static std::string ReadWhole(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Under Wine, the /proc folder of this prefix's wineserver (other prefixes
// have servers of their own), through the drive Z: that Wine maps to /;
// empty elsewhere.
static std::string ServerFolder() {
  char prefix[1024];
  DWORD n = GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
  if (n == 0 || n >= sizeof prefix) return "";
  std::string wanted = std::string("WINEPREFIX=") + prefix;
  wanted += '\0';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Z:\\proc\\*", &found);
  if (search == INVALID_HANDLE_VALUE) return "";
  std::string folder;
  do {
    if (found.cFileName[0] < '1' || found.cFileName[0] > '9') continue;
    std::string here = std::string("Z:\\proc\\") + found.cFileName;
    if (ReadWhole(here + "\\comm").compare(0, 10, "wineserver") != 0) continue;   // wineserver32, wineserver64
    std::string environment = ReadWhole(here + "\\environ");
    if (environment.compare(0, wanted.size(), wanted) == 0 || environment.find('\0' + wanted) != std::string::npos) {
      folder = here;
      break;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return folder;
}

// The server's processor time so far: utime and stime of its stat, in the
// kernel's 100 ticks a second.
static double ServerCpuSeconds() {
  static const std::string folder = ServerFolder();
  if (folder.empty()) return 0;
  std::string stat = ReadWhole(folder + "\\stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  const char *p = stat.c_str() + at + 2;
  for (int field = 3; field < 14 && p; ++field) p = std::strchr(p, ' ') ? std::strchr(p, ' ') + 1 : nullptr;
  if (!p) return 0;
  char *end;
  double user = std::strtod(p, &end);
  double system = std::strtod(end, nullptr);
  return (user + system) / 100;
}
#else
static const double kGoal = 0.3;   // percent of a core
static double ServerCpuSeconds() { return 0; }
#endif

// Messages posted from another thread every 37 ms; the delay until the
// library's pump hands each one over is kept.
static std::atomic<int64_t> postedAt{0};
static std::vector<double> delays;

static void Handle() {
  int64_t at = postedAt.exchange(0);
  if (at)
    delays.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count() - at / 1e3);
}

#if defined(_WIN32)
static LRESULT CALLBACK HostWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP) {
    Handle();
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}
static HWND host;
static void Post() { PostMessageA(host, WM_APP, 0, 0); }
static void SetUpHost() {
  WNDCLASSA type = {};
  type.lpfnWndProc = HostWindow;
  type.hInstance = GetModuleHandleA(nullptr);
  type.lpszClassName = "WaitBench";
  RegisterClassA(&type);
  host = CreateWindowA("WaitBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}
#else
static void Post() {}
static void SetUpHost() { Korvel_SetMessagePump(Handle); }
#endif

// Measures run, with a message posted every 37 ms when posting.
template <typename F>
static void Measure(const char *what, bool posting, F run) {
  delays.clear();
  std::atomic<bool> done{!posting};
  std::thread poster([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
      if (postedAt.load() == 0) {
        postedAt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        Post();
      }
    }
  });
  double cpu = ThreadCpuSeconds(), server = ServerCpuSeconds();
  auto start = Clock::now();
  run();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  cpu = std::max(0.0, ThreadCpuSeconds() - cpu);   // counted in ticks: never below 0
  server = ServerCpuSeconds() - server;
  done = true;
  poster.join();
  std::sort(delays.begin(), delays.end());
  double median = delays.empty() ? 0 : delays[delays.size() / 2];
  double worst = delays.empty() ? 0 : delays.back();
  double percent = 100 * (cpu + server) / wall;
  std::printf("%-34s wall %6.2f s  cpu %6.3f s  server %6.3f s  %5.2f%% of a core, %4.2f of the goal", what, wall, cpu,
              server, percent, percent / kGoal);
  if (posting) std::printf("  messages %3zu  delay median %5.2f ms  max %5.2f ms", delays.size(), median, worst);
  std::printf("\n");
}

int main(int argc, char **argv) {
  const char *phone = argc > 1 ? argv[1] : "5551234";
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SetUpHost();
  if (CommOpen("1", 2400, 'N', 8, 1) != 0) {
    std::fprintf(stderr, "wait_bench: COM1 does not open\n");
    return 1;
  }
  Measure("ttrap, 10 s, no data", false, [] { ttrap(1000, {"NEVER"}); });
  Measure("ttrap, 10 s, no data, messages", true, [] { ttrap(1000, {"NEVER"}); });
  CommClose();
  int32_t speed = 2400;
  Measure("dialing, messages", true, [&] {
    if (ModemDial(phone, "1", &speed, 1, 3000, 0) == Attempt::kNone) std::printf("(the dialing failed)\n");
  });
  ModemHangUp("+++");
  CommClose();
  Measure("pause, 3 s", false, [] { WaitSeconds(3); });
  Measure("pause, 3 s, messages", true, [] { WaitSeconds(3); });
  return 0;
}
