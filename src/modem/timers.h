// Countdown timer slots and message-pumping pauses. All waiting of the
// library runs on the host's thread, so every wait keeps dispatching the
// thread's window messages: that is how the host's windows stay alive and
// how its Abort button reaches Korvel_Abort.
#pragma once
#include <cstdint>

// What TimerExpired answers. A type of its own, so that 109 and 110 are
// never taken for the ResultCodes of the same numbers.
enum class TimerState : int32_t { kExpired = 109, kRunning = 110 };

int TimerStart(int32_t hundredths);   // slot index 0 to 9, or -1 when all are taken
TimerState TimerExpired(int slot);    // kExpired once (the slot is freed), else kRunning
int TimerStop(int slot);              // frees the slot; answers slot
void TimerResetAll();

void WaitTicks(uint32_t ms);
void WaitSeconds(uint32_t seconds);
void PumpPending();

// Gives the processor away until a byte comes on the line, a message
// arrives or the nearest running slot runs out; the reading loops call it
// when a pass found nothing to do.
void IdleBriefly();

// Where the line cannot be waited on, how long a wait sleeps before it
// looks again, for a line silent for the given milliseconds.
uint32_t IdleStep(uint32_t silence);
