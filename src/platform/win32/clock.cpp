// The clock and the thread's message queue on Windows.
#include <windows.h>

#include "platform/clock.h"

static uint32_t Win32TickCount() { return GetTickCount(); }

static void Win32DispatchMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// MWMO_INPUTAVAILABLE: also wake for input that an earlier peek saw but left queued.
static void Win32Idle() { MsgWaitForMultipleObjectsEx(0, nullptr, 2, QS_ALLINPUT, MWMO_INPUTAVAILABLE); }

const ClockSeam &SystemClock() {
  static const ClockSeam seam = {Win32TickCount, Win32DispatchMessages, Win32Idle};
  return seam;
}
