// Countdown timer slots and message-pumping pauses. All waiting of the
// library runs on the host's thread, so every wait keeps dispatching the
// thread's window messages: that is how the host's windows stay alive and
// how its Abort button reaches Korvel_Abort.
#pragma once
#include <cstdint>

inline constexpr int kTimerExpired = 109;
inline constexpr int kTimerRunning = 110;

int TimerStart(int32_t hundredths);   // slot index 0 to 9, or -1 when all are taken
int TimerExpired(int slot);           // kTimerExpired once (the slot is freed), else kTimerRunning
int TimerStop(int slot);              // frees the slot; answers slot
void TimerResetAll();

void WaitTicks(uint32_t ms);
void WaitSeconds(uint32_t seconds);
void PumpPending();

// Gives the processor away until a message arrives or a millisecond passes;
// the reading loops call it when a pass found nothing to do.
void IdleBriefly();
