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

// A message ends the wait at once (MWMO_INPUTAVAILABLE: also one that an
// earlier peek saw but left queued). Only the serial line, opened without
// overlapped I/O, cannot wake it: its bytes wait at most 5 ms in the driver's
// queue, and Windows rounds a shorter wait up to its timer tick anyway.
static void Win32Idle() { MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE); }

const ClockSeam &SystemClock() {
  static const ClockSeam seam = {Win32TickCount, Win32DispatchMessages, Win32Idle};
  return seam;
}
