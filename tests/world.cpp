// The simulated world of the tests.
#include "tests/world.h"

#include <cstring>

#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/timers.h"
#include "shared/flags.h"
#include "status/messages.h"
#include "status/status.h"
#include "tests/support.h"

void ScriptDevice::SendAt(uint64_t at, const std::string &bytes) {
  uint64_t now = sim::Elapsed();
  // A time already past gives a delay of 0 instead of wrapping the unsigned subtraction: at 300
  // with now 500 sends at once, at 800 waits 300.
  uint32_t delay = at > now ? static_cast<uint32_t>(at - now) : 0;
  sim::Schedule(sim::Now() + delay, [this, bytes] {
    // Tested when the bytes fall due, so a script may be set up before the device is attached.
    if (send_)
      for (char c : bytes) send_(static_cast<uint8_t>(c));
  });
}

World::World() {
  sim::InstallVirtualClock(0x10000);
  reports = Reports{};
  std::memset(&Placeholders, 0, sizeof Placeholders);
}

World::~World() {
  // The port and the reporter close while the simulated line and clock are still installed; those
  // two go last.
  CommClose();
  StatusEnd();
  MatcherBuffersFree();
  TimerResetAll();
  BusyFlag = AbortRequested = AbortInEffect = 0;
  MessageCodeFlag = 0;
  sim::RemoveLine();
  sim::RemoveVirtualClock();
}

void World::OpenReports(int32_t verbosity, bool codes) {
  // Ends a reporter left open, then clears the records, so a test can call this again and see only
  // new reports.
  StatusEnd();
  reports = Reports{};
  MessageCodeFlag = codes ? 1 : 0;
  StatusBegin(nullptr, verbosity, codes ? RecordCode : RecordText);
}

std::vector<intptr_t> World::Messages() const {
  std::vector<intptr_t> out;
  for (intptr_t c : reports.codes)
    if (c != 0) out.push_back(c);
  return out;
}

std::vector<std::string> World::Texts() const { return reports.texts; }

void World::At(uint32_t ms, std::function<void()> fn) { sim::PostMessage(sim::Now() + ms, std::move(fn)); }
