// How much of the processor the library's waits take, and how soon a message
// posted by the host gets dispatched during them. Run against a modem on
// COM1 (scripts/bench maps COM1 to a pty of korvel-line); prints, does not judge.
//
//   wait_bench [PHONE]
//
// Goals: a wait takes under 2% of one core; a host message is dispatched
// within 20 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
  auto seconds = [](FILETIME t) { return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) / 1e7; };
  return seconds(kernel) + seconds(user);
#else
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
#endif
}

// Messages posted from another thread every 37 ms; the delay until the
// library's pump hands each one over is kept.
static std::atomic<int64_t> postedAt{0};
static std::vector<double> delays;

static void Handle() {
  int64_t at = postedAt.exchange(0);
  if (at) delays.push_back(std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count() - at / 1e3);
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

template <typename F>
static void Measure(const char *what, F run) {
  delays.clear();
  std::atomic<bool> done{false};
  std::thread poster([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
      if (postedAt.load() == 0) {
        postedAt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        Post();
      }
    }
  });
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  run();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  cpu = ThreadCpuSeconds() - cpu;
  done = true;
  poster.join();
  std::sort(delays.begin(), delays.end());
  double median = delays.empty() ? 0 : delays[delays.size() / 2];
  double worst = delays.empty() ? 0 : delays.back();
  std::printf("%-28s wall %6.2f s  cpu %6.3f s  %5.2f%% of a core  messages %3zu  delay median %5.2f ms  max %5.2f ms\n",
              what, wall, cpu, 100 * cpu / wall, delays.size(), median, worst);
}

int main(int argc, char **argv) {
  const char *phone = argc > 1 ? argv[1] : "5551234";
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  SetUpHost();
  if (_CommOpen("1", 2400, 'N', 8, 1) != 0) {
    std::fprintf(stderr, "wait_bench: COM1 does not open\n");
    return 1;
  }
  Measure("ttrap, 10 s, no data", [] { ttrap(1000, {"NEVER"}); });
  _CommClose();
  int32_t speed = 2400;
  Measure("dialing", [&] {
    if (ModemDial(phone, "1", &speed, 1, 3000, 0) == Attempt::kNone) std::printf("(the dialing failed)\n");
  });
  ModemHangUp("+++");
  _CommClose();
  Measure("pause, 3 s", [] { WaitSeconds(3); });
  return 0;
}
