// The virtual clock. Idle moves time on by one millisecond and runs the
// events that have come due; the dispatch runs the messages that have.
#include "sim/virtual_clock.h"

#include <map>
#include <utility>

#include "platform/clock.h"

namespace sim {
namespace {

struct Queue {
  // Keyed by (due time, order of posting), so equal times keep their order.
  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> items;
  uint64_t order = 0;

  void Add(uint64_t due, std::function<void()> fn) { items.emplace(std::make_pair(due, order++), std::move(fn)); }

  // Runs every item due at or before now, including those added meanwhile.
  uint32_t RunDue(uint64_t now) {
    uint32_t ran = 0;
    while (!items.empty() && items.begin()->first.first <= now) {
      auto fn = std::move(items.begin()->second);
      items.erase(items.begin());
      fn();
      ++ran;
    }
    return ran;
  }
};

uint32_t startTick = 0;
uint64_t elapsed = 0;   // wide, so a run across the tick count's wrap keeps its order
Queue events, messages;
uint32_t dispatched = 0;
uint64_t passes = 0;

// Absolute tick count to elapsed time, taking the nearest instant not before start.
uint64_t ToElapsed(uint32_t at) { return static_cast<uint32_t>(at - startTick); }

uint32_t VirtualTickCount() { return static_cast<uint32_t>(startTick + elapsed); }

void VirtualDispatch() {
  ++passes;
  dispatched += messages.RunDue(elapsed);
}

void VirtualIdle() { Advance(1); }

const ClockSeam kVirtualClock = {VirtualTickCount, VirtualDispatch, VirtualIdle, nullptr};

}   // namespace

void InstallVirtualClock(uint32_t start) {
  startTick = start;
  elapsed = 0;
  events = Queue{};
  messages = Queue{};
  dispatched = 0;
  passes = 0;
  UseClock(&kVirtualClock);
}

void RemoveVirtualClock() {
  UseClock(nullptr);
  events = Queue{};
  messages = Queue{};
}

uint32_t Now() { return VirtualTickCount(); }
uint64_t Elapsed() { return elapsed; }

void Schedule(uint32_t at, std::function<void()> fn) {
  uint64_t due = ToElapsed(at);
  events.Add(due < elapsed ? elapsed : due, std::move(fn));
}

void PostMessage(uint32_t at, std::function<void()> fn) {
  uint64_t due = ToElapsed(at);
  messages.Add(due < elapsed ? elapsed : due, std::move(fn));
}

uint32_t MessagesDispatched() { return dispatched; }
uint32_t MessagesWaiting() { return static_cast<uint32_t>(messages.items.size()); }
uint64_t DispatchPasses() { return passes; }

void Advance(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    ++elapsed;
    events.RunDue(elapsed);
  }
}

}   // namespace sim
