// The clock and the thread's message queue on Windows. Every wait sleeps
// until a message comes; a wait for the serial line also looks at it in
// steps, which grow while it stays silent.
#include "platform/clock.h"

#include <windows.h>

#include <atomic>

static uint32_t Win32TickCount() { return GetTickCount(); }

static void Win32DispatchMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Windows 95 and NT 3.51 lack MsgWaitForMultipleObjectsEx, so the DLL looks
// it up rather than import it, and loads there too. Looked up on the first
// wait; no guarded static, whose lock would bring the thread runtime in.
using MsgWaitEx = DWORD(WINAPI *)(DWORD, const HANDLE *, DWORD, DWORD, DWORD);

static MsgWaitEx FindMsgWaitEx() {
  static std::atomic<MsgWaitEx> found{nullptr};
  static std::atomic<bool> looked{false};
  if (!looked.load(std::memory_order_acquire)) {
    HMODULE user32 = GetModuleHandleA("USER32.DLL");
    if (user32)
      found.store(
          reinterpret_cast<MsgWaitEx>(reinterpret_cast<void *>(GetProcAddress(user32, "MsgWaitForMultipleObjectsEx"))),
          std::memory_order_relaxed);
    looked.store(true, std::memory_order_release);
  }
  return found.load(std::memory_order_relaxed);
}

// A message ends the wait at once (MWMO_INPUTAVAILABLE: also one that an
// earlier peek saw but left queued). NT 4.0 has the Ex call but not that
// flag, and fails it. Without them, MsgWaitForMultipleObjects wakes only for
// messages that came after the last look at the queue, so a queued one ends
// the wait before it starts.
static void WaitForMessage(DWORD ms) {
  MsgWaitEx msgWaitEx = FindMsgWaitEx();
  if (msgWaitEx && msgWaitEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_FAILED) return;
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
}

// Windows rounds a shorter wait up to its timer tick anyway.
static void Win32Idle() { WaitForMessage(5); }

// The serial line, opened without overlapped I/O, cannot wake the wait: a
// wait for it sleeps a step and looks again, its bytes kept meanwhile in
// the driver's queue. A pause sleeps its whole time.
static void Win32IdleFor(uint32_t most, int (*line)(uint32_t), uint32_t step) {
  WaitForMessage(line && step < most ? step : most);
}

const ClockSeam &SystemClock() {
  static const ClockSeam seam = {Win32TickCount, Win32DispatchMessages, Win32Idle, Win32IdleFor};
  return seam;
}
