// The virtual clock: a tick count that moves only when the library idles, so
// that a wait of forty seconds takes no real time and every run replays
// exactly. Events are scheduled on it (the line and the modem) and window
// messages are posted to it (the host's handlers), each at a virtual time.
#pragma once
#include <cstdint>
#include <functional>

namespace sim {

// Puts the virtual clock in place of the system's, reading start, with no
// events or messages; Remove puts the system's clock back.
void InstallVirtualClock(uint32_t start = 0);
void RemoveVirtualClock();

uint32_t Now();       // the tick count the library reads
uint64_t Elapsed();   // milliseconds since InstallVirtualClock

// fn runs when virtual time reaches at (an absolute tick count), as time
// passes in Idle: the world outside the library.
void Schedule(uint32_t at, std::function<void()> fn);
// fn runs in the library's message dispatch, at the first dispatch at or
// after at: a message posted to the host's thread.
void PostMessage(uint32_t at, std::function<void()> fn);

uint32_t MessagesDispatched();   // messages handled so far
uint32_t MessagesWaiting();      // messages posted and not yet handled
uint64_t DispatchPasses();       // calls of the message dispatch

// Advances the clock by ms as the library's idling would, running the events.
void Advance(uint32_t ms);

}   // namespace sim
