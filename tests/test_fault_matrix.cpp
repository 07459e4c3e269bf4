// The fault matrix: whole registrations on the simulated line under the
// faults a host, a phone line, a modem, a service, the ports or the heap can
// bring, one table per kind of fault. Every scenario is held to the same
// promises: the answer it must give, every port closed, every buffer given
// back, the flags and timer slots free, the phone on the hook, no card stored
// as complete that is not the card sent, and a transmission on a clean line
// right after it that succeeds. Each table prints how many scenarios ran and
// held and names those that did not, a known fault or the protocol's limit
// marked as such; a noisy line's scenario names its seed, and every run of a
// scenario replays it exactly.
//
// KORVEL_SCENARIO=text runs only the scenarios whose names contain text;
// KORVEL_SEEDS=n runs each noisy line with n seeds instead of three.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvel.h"
#include "modem/timers.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/serial.h"
#include "service/registration_service.h"
#include "shared/flags.h"
#include "tests/support.h"
#include "tests/world.h"

namespace {

using sim::Port;

const char kPhone[] = "5551234";
const int32_t kBlocksize = 128;   // 103 bytes of card a block
const int32_t kAnyAnswer = -1;    // a scenario whose answer depends on its seed

// A card as its file holds it, and as the service must store it.
struct Card {
  std::string file, stored;
};

// Lines of 39 letters, each ended by lineEnd, until the card holds size
// bytes once read.
Card Lines(size_t size, const std::string &lineEnd) {
  Card card;
  for (int i = 0; card.stored.size() < size; ++i) {
    bool end = i % 40 == 39;
    card.stored += end ? '\n' : static_cast<char>('a' + i % 26);
    card.file += end ? lineEnd : std::string(1, static_cast<char>('a' + i % 26));
  }
  return card;
}

// Two full blocks and so the end block: three blocks, three waits for an ACK.
const Card kCard = Lines(206, "\n");
// Windows text: blocks of 103, 103, 103 and 51 bytes once the CRs are gone,
// so that a block cut short in the file is not the card's end.
const Card kCrLfCard = Lines(360, "\r\n");

// The stages of a transmission, told apart by the last report made.
enum Stage { kProbe, kDial, kLogin, kBlocks, kHangUp };
const char *const kStageNames[] = {"probe", "dial", "login", "blocks", "hang-up"};

Stage StageOf(intptr_t lastReport) {
  if (lastReport >= 303 || lastReport == 123) return kHangUp;   // 123: the login failed, the hang-up follows
  if (lastReport >= 127) return kBlocks;
  if (lastReport >= 121) return kLogin;
  if (lastReport == 107 || lastReport == 108 || lastReport == 111) return kDial;
  return kProbe;
}

std::function<void(intptr_t)> onReport;   // the scenario's look at each report

Stage CurrentStage() {
  for (auto it = reports.codes.rbegin(); it != reports.codes.rend(); ++it)
    if (*it) return StageOf(*it);
  return kProbe;
}

void KORVEL_STDCALL Record(intptr_t report) {
  reports.codes.push_back(report);
  if (report && onReport) onReport(report);
}

// The waits of a transmission, counted through the seams: a wait is a run of
// idle passes in which the library touches neither the line (reading it
// aside) nor the heap. The host can press Abort at the first idle of any wait.
namespace waits {
const ClockSeam *clock;
const SerialSeam *serial;
const MemorySeam *memory;
bool installed = false, acted = true;
int count = 0, abortAt = 0;
std::vector<Stage> stages;   // of each wait, at its start
struct Allocation {
  size_t size;
  Stage stage;
};
std::vector<Allocation> allocations;   // every one, in order

void Acted() { acted = true; }

void Idle() {
  if (acted) {
    acted = false;
    stages.push_back(CurrentStage());
    if (++count == abortAt) sim::PostMessage(sim::Now(), [] { Korvel_Abort(); });
  }
  clock->Idle();
}

const ClockSeam kClock = {[] { return clock->TickCount(); }, [] { clock->DispatchMessages(); }, Idle, nullptr};
const SerialSeam kSerial = {
    [](const char *name) { return Acted(), serial->Open(name); },
    [](PortHandle h, LineSettings *s) { return Acted(), serial->GetState(h, s); },
    [](PortHandle h, const LineSettings *s) { return Acted(), serial->SetState(h, s); },
    [](PortHandle h, uint32_t mask) { return Acted(), serial->SetMask(h, mask); },
    [](PortHandle h, int function) { return Acted(), serial->Escape(h, function); },
    [](PortHandle h, uint32_t *inQueue) { return serial->ClearError(h, inQueue); },
    [](PortHandle h, LineTimeouts *t) { return Acted(), serial->GetTimeouts(h, t); },
    [](PortHandle h, const LineTimeouts *t) { return Acted(), serial->SetTimeouts(h, t); },
    [](PortHandle h, uint8_t *byte) { return serial->Read(h, byte); },
    [](PortHandle h, const void *data, uint32_t length, uint32_t *written) {
      return Acted(), serial->Write(h, data, length, written);
    },
    [](PortHandle h) { return Acted(), serial->Flush(h); },
    [](PortHandle h, uint32_t in, uint32_t out) { return Acted(), serial->Setup(h, in, out); },
    [](PortHandle h) { return Acted(), serial->Close(h); },
    nullptr,
    nullptr,
};
const MemorySeam kMemory = {[](size_t size) {
                              allocations.push_back({size, CurrentStage()});
                              return Acted(), memory->Alloc(size);
                            },
                            [](void *block) { Acted(), memory->Free(block); },
                            [](uint32_t size) { return memory->AllocMovable(size); },
                            [](void *block) { return memory->LockMovable(block); },
                            [](void *block) { memory->UnlockMovable(block); },
                            [](void *block) { memory->FreeMovable(block); }};

// Over the seams in place now; abortAt 0 counts without aborting.
void Install(int abortAfter) {
  clock = &Clock();
  serial = &Serial();
  memory = &Memory();
  UseClock(&kClock);
  UseSerial(&kSerial);
  UseMemory(&kMemory);
  installed = acted = true;
  count = 0;
  abortAt = abortAfter;
  stages.clear();
  allocations.clear();
}

void Remove() {
  if (!installed) return;
  UseClock(clock);
  UseSerial(serial);
  UseMemory(memory);
  installed = false;
}
}   // namespace waits

// One scenario's world: the modem on COM1, the service at kPhone behind it,
// COM2 to COM4 absent, and a heap that counts.
struct Rig {
  World world;
  HeapProbe heap;
  std::shared_ptr<service::RegistrationService> service = std::make_shared<service::RegistrationService>();
  hayes::HayesModem modem;
  const Card &sent;
  std::string card = TempPath("card.txt");

  explicit Rig(const hayes::HayesConfig &config = {}, const Card &text = kCard) : modem(config), sent(text) {
    modem.PhoneBook()[kPhone] = hayes::Answer(service, 14400, 3000);
    sim::InstallLine({Port::With(modem), Port::Absent(), Port::Absent(), Port::Absent()});
    WriteFileText(card, sent.file);
  }
  ~Rig() {
    waits::Remove();
    onReport = nullptr;
  }

  // A transmission that still runs after half an hour of virtual time never
  // ends by itself: the host gives up on it with an abort.
  int32_t Transmit() {
    reports = Reports{};
    Korvel_InfoCodes(1);
    int call = ++calls;
    sim::PostMessage(sim::Now() + kPatience, [this, call] {
      if (call != calls || !BusyFlag) return;
      hung = true;
      Korvel_Abort();
    });
    return Korvel_Transmit(0, nullptr, Record, 2, card.c_str(), kPhone, "A12", 3, 30, 1, 2400, 2, kBlocksize, 0);
  }
  static constexpr uint32_t kPatience = 30 * 60 * 1000;
  int calls = 0;
  bool hung = false;

  // Every fault gone from the line, the modem and the service; the state the
  // last call left them in stays, and so do the modem's settings.
  void Clean() {
    waits::Remove();
    onReport = nullptr;
    sim::RemoveLine();
    modem.Config() = {};
    modem.PhoneBook()[kPhone] = hayes::Answer(service, 14400, 3000);
    service->Faults() = {};
    sim::InstallLine({Port::With(modem), Port::Absent(), Port::Absent(), Port::Absent()});
    // A call the modem still holds (the phone left off the hook) ends with the line.
    sim::Line(1).LoseCarrier();
  }
};

struct Scenario {
  std::string name;
  std::function<void(Rig &)> arrange;   // the faults, before the call
  int32_t answer;                       // or kAnyAnswer
  hayes::HayesConfig modem{};           // the modem as it was built
  const Card *card = &kCard;
};

// What breaks a promise after one transmission that answered answer; held
// is what the heap held before it.
void LookAtRest(Rig &rig, int32_t answer, int held, size_t firstCall, const char *when,
                std::vector<std::string> &broken) {
  auto fail = [&](const std::string &what) { broken.push_back(std::string(when) + what); };
  if (BusyFlag || AbortRequested || AbortInEffect) fail("a flag is still set");
  for (int com = 1; com <= 4; ++com)
    if (sim::Line(com).IsOpen()) fail("COM" + std::to_string(com) + " is open");
  if (rig.heap.Outstanding() != held) fail(std::to_string(rig.heap.Outstanding() - held) + " buffers not freed");
  int free = 0;
  while (free < 11 && TimerStart(1) >= 0) ++free;
  TimerResetAll();
  if (free != 10) fail("a timer slot is still held");
  if (answer != KORVEL_NOT_HUNG_UP && rig.modem.GetState() != hayes::HayesModem::State::kCommand)
    fail("the phone is off the hook");
  const std::vector<service::CallRecord> &calls = rig.service->Calls();
  for (size_t i = firstCall; i < calls.size(); ++i)
    if (calls[i].outcome == service::Outcome::kComplete && calls[i].data != rig.sent.stored)
      fail("a card not sent was stored as complete");
  for (int com = 1; com <= 4 && answer == KORVEL_NO_MODEM; ++com)
    if (sim::Line(com).FromLibrary().find("ATD") != std::string::npos) fail("no modem found, yet it dialled");
  if (answer == KORVEL_OK && (calls.size() == firstCall || calls.back().outcome != service::Outcome::kComplete))
    fail("answered 0 but the service has no card");
}

// Runs one scenario; answers what broke, empty when every promise held.
std::string Run(const Scenario &s) {
  Rig rig(s.modem, *s.card);
  s.arrange(rig);
  std::vector<std::string> broken;
  int32_t answer = rig.Transmit();
  if (rig.hung) broken.push_back("still running after half an hour, aborted");
  if (s.answer != kAnyAnswer && answer != s.answer) {
    broken.push_back("answered " + std::to_string(answer) + ", not " + std::to_string(s.answer));
  } else if (answer != KORVEL_OK && (answer < KORVEL_NO_MODEM || answer > KORVEL_ABORTED)) {
    broken.push_back("answered " + std::to_string(answer));
  }
  LookAtRest(rig, answer, 0, 0, "", broken);
  rig.Clean();
  int held = rig.heap.Outstanding();
  size_t calls = rig.service->Calls().size();
  rig.hung = false;
  int32_t next = rig.Transmit();
  if (rig.hung) broken.push_back("the next transmission still ran after half an hour");
  if (next != KORVEL_OK) broken.push_back("the next transmission answered " + std::to_string(next));
  LookAtRest(rig, next, held, calls, "after the next transmission: ", broken);
  std::string text;
  for (const std::string &b : broken) text += (text.empty() ? "" : "; ") + b;
  return text;
}

// Faults of the library that the matrix found, reported and not mended yet:
// their scenarios run and are listed, but do not fail their table.
const std::map<std::string, std::string> kKnownFaults = {};

// Scenarios that show the one limit of the wire protocol, not a fault of the
// library: an answer carries no block number, and ACK (0x06) and NAK (0x15)
// are three bits apart. An ACK garbled into a NAK makes the sender send the
// block again, as it must after a real NAK, and the service takes the copy
// for the next block. They run and are listed as the limit; one that holds
// no longer shows it.
const std::map<std::string, std::string> kProtocolLimit = {
    {"garbled 0.100 to the computer, seed 869", "an ACK garbled into a NAK: the copy stored as the next block"},
};

void ExpectAllHold(const char *table, const std::vector<Scenario> &scenarios) {
  const char *only = std::getenv("KORVEL_SCENARIO");
  int ran = 0, held = 0;
  std::string failed, known;
  for (const Scenario &s : scenarios) {
    if (only && s.name.find(only) == std::string::npos) continue;
    ++ran;
    std::string broken = Run(s);
    auto fault = kKnownFaults.find(s.name);
    auto limit = kProtocolLimit.find(s.name);
    if (broken.empty()) {
      ++held;
      if (fault != kKnownFaults.end()) known += "  " + s.name + ": holds now; its known fault can go\n";
      if (limit != kProtocolLimit.end())
        known += "  " + s.name + ": holds now; it no longer shows the protocol's limit\n";
    } else if (fault != kKnownFaults.end()) {
      known += "  " + s.name + ": " + broken + " (known: " + fault->second + ")\n";
    } else if (limit != kProtocolLimit.end()) {
      known += "  " + s.name + ": " + broken + " (the protocol's limit: " + limit->second + ")\n";
    } else {
      failed += "  " + s.name + ": " + broken + "\n";
    }
  }
  std::printf("[ matrix   ] %s: %d scenarios ran, %d held\n%s", table, ran, held, known.c_str());
  EXPECT_TRUE(failed.empty()) << table << ", the scenarios that did not hold:\n" << failed;
}

// A transmission without an abort, with the waits it made.
struct CleanRun {
  std::vector<Stage> waitStages;
  std::vector<sim::LineEvent> record;   // COM1's
  std::vector<service::Exchange> exchanges;
};

CleanRun Observe(const std::function<void(Rig &)> &arrange, const hayes::HayesConfig &modem = {},
                 int32_t expected = KORVEL_OK, const Card &card = kCard) {
  Rig rig(modem, card);
  arrange(rig);
  waits::Install(0);
  int32_t answer = rig.Transmit();
  waits::Remove();
  EXPECT_EQ(answer, expected) << "the run the scenarios are counted from";
  CleanRun run{waits::stages, sim::Line(1).Record(), {}};
  if (!rig.service->Calls().empty()) run.exchanges = rig.service->Calls().back().exchanges;
  return run;
}

void At(uint64_t elapsed, std::function<void()> fn) { sim::Schedule(sim::Now() + static_cast<uint32_t>(elapsed), fn); }

void Nothing(Rig &) {}

// Runs fn at the first report of number report.
std::function<void(Rig &)> OnReport(intptr_t report, std::function<void(Rig &)> fn) {
  return [report, fn](Rig &rig) {
    onReport = [report, fn, &rig, done = false](intptr_t r) mutable {
      if (r != report || done) return;
      done = true;
      fn(rig);
    };
  };
}

// An abort at every wait of a transmission, of one that goes by the book and
// of others that take the paths it does not: until the hang-up begins the
// answer is 110; once it has begun the hang-up runs in full and the answer
// is what it would have been without the abort, 0 for a card sent.
TEST(FaultMatrix, AnAbortAtEveryWait) {
  struct Base {
    const char *name;
    std::function<void(Rig &)> arrange;
    hayes::HayesConfig modem = {};
    int32_t answer = KORVEL_OK;
    const Card *card = &kCard;
  } bases[] = {
      {"clean", Nothing},
      {"a card of CR LF lines", Nothing, {}, KORVEL_OK, &kCrLfCard},
      // The search passes two ports that open with nothing behind them.
      {"modem on COM3",
       [](Rig &rig) {
         sim::RemoveLine();
         sim::InstallLine({Port::Unattached(), Port::Unattached(), Port::With(rig.modem), Port::Absent()});
       }},
      {"busy every time", [](Rig &rig) { rig.modem.PhoneBook()[kPhone] = hayes::Busy(2000); }, {}, KORVEL_DIAL_FAILED},
      {"a silent service", [](Rig &rig) { rig.service->Faults().silent = true; }, {}, KORVEL_LOGIN_FAILED},
      {"block 1 refused", [](Rig &rig) { rig.service->Faults().nakBlock[1] = 3; }, {}, KORVEL_SEND_FAILED},
      // The first dialing finds the number busy, so the reset and the waits
      // after a failed dialing come in.
      {"busy once",
       [](Rig &rig) {
         rig.modem.PhoneBook()[kPhone] = hayes::Busy(2000);
         onReport = [&rig](intptr_t report) {
           if (report == 111) rig.modem.PhoneBook()[kPhone] = hayes::Answer(rig.service, 14400, 3000);
         };
       }},
      // The login's NAKs, a block sent again, and a write the line takes
      // in part, with the pause before the rest.
      {"two login NAKs", [](Rig &rig) { rig.service->Faults().loginNaks = 2; }},
      {"block 2 NAKed", [](Rig &rig) { rig.service->Faults().nakBlock[2] = 1; }},
      {"a short write", OnReport(201,
                                 [](Rig &) {
                                   sim::LineFaults &faults = sim::Line(1).Faults();
                                   faults.stallAfter = sim::Line(1).FromLibrary().size() + 50;
                                   faults.stallAccept = 0;
                                   At(100, [] { sim::Line(1).Faults().stallAfter = UINT64_MAX; });
                                 })},
      // A modem deaf to DTR is hung up the escape way.
      {"escape hang-up", Nothing, {.ignoreDtr = true}},
  };
  std::vector<Scenario> scenarios;
  for (const Base &base : bases) {
    CleanRun run = Observe(base.arrange, base.modem, base.answer, *base.card);
    for (size_t k = 1; k <= run.waitStages.size(); ++k) {
      Stage stage = run.waitStages[k - 1];
      scenarios.push_back({std::string(base.name) + ", wait " + std::to_string(k) + " (" + kStageNames[stage] + ")",
                           [arrange = base.arrange, k](Rig &rig) {
                             arrange(rig);
                             waits::Install(static_cast<int>(k));
                           },
                           stage == kHangUp ? base.answer : KORVEL_ABORTED, base.modem, base.card});
    }
  }
  ExpectAllHold("an abort at every wait", scenarios);
}

// When the library got the answers of a clean run: the login's "Login OK #"
// and each block's ACK, in virtual ms; with when each block began to go out
// and when the service heard its end.
struct Timeline {
  uint64_t loginHeard = 0;
  std::vector<uint64_t> blockStart, blockHeard, ackArrived;
};

Timeline TimelineOf(const CleanRun &run) {
  Timeline t;
  for (const service::Exchange &e : run.exchanges) {
    if (e.block == 0 && !t.loginHeard) t.loginHeard = e.heardAt;
    if (e.block > 0 && static_cast<size_t>(e.block) > t.blockHeard.size()) t.blockHeard.push_back(e.heardAt);
  }
  uint64_t answered = 0;   // the last answer's arrival
  bool loggedIn = false, waitingForWrite = false;
  for (const sim::LineEvent &e : run.record) {
    if (e.kind == sim::LineEventKind::kToComputer && e.delivered >= 0) {
      if (!loggedIn && e.value == '#' && e.arrives > t.loginHeard) {
        loggedIn = waitingForWrite = true;
        answered = e.arrives;
      } else if (loggedIn && e.value == service::kAck) {
        t.ackArrived.push_back(e.arrives);
        waitingForWrite = true;
        answered = e.arrives;
      }
    } else if (e.kind == sim::LineEventKind::kToDevice && waitingForWrite && e.at >= answered &&
               t.blockStart.size() < t.blockHeard.size()) {
      t.blockStart.push_back(e.at);
      waitingForWrite = false;
    }
  }
  return t;
}

// The carrier lost before, during and after every block, by the line
// breaking or by the service hanging up: a block that was not acknowledged
// fails the sending; once the last ACK is in, the card is registered. Both
// cards: the one of CR LF lines has no block that could pass for its last.
TEST(FaultMatrix, TheCarrierLost) {
  const struct {
    const Card *card;
    size_t blocks;    // acknowledged, the end block included
    const char *of;   // what the scenarios' names add
  } cards[] = {{&kCard, 3, ""}, {&kCrLfCard, 4, ", CR LF lines"}};
  std::vector<Scenario> scenarios;
  for (const auto [card, blocks, of] : cards) {
    Timeline t = TimelineOf(Observe(Nothing, {}, KORVEL_OK, *card));
    ASSERT_EQ(t.blockStart.size(), blocks);
    ASSERT_EQ(t.ackArrived.size(), blocks);
    auto breakAt = [](uint64_t at) { return [at](Rig &) { At(at, [] { sim::Line(1).LoseCarrier(); }); }; };
    auto add = [&](const std::string &name, std::function<void(Rig &)> arrange, int32_t answer) {
      scenarios.push_back({name + of, arrange, answer, {}, card});
    };
    add("as the login text ends", breakAt(t.loginHeard - 2), KORVEL_LOGIN_FAILED);
    for (size_t k = 0; k < blocks; ++k) {
      std::string block = "block " + std::to_string(k + 1);
      bool last = k + 1 == blocks;
      add("as " + block + " starts", breakAt(t.blockStart[k] + 1), KORVEL_SEND_FAILED);
      add("during " + block, breakAt((t.blockStart[k] + t.blockHeard[k]) / 2), KORVEL_SEND_FAILED);
      add("after the ACK of " + block, breakAt(t.ackArrived[k] + 1), last ? KORVEL_OK : KORVEL_SEND_FAILED);
      add(
          "the service hangs up after " + block,
          [k](Rig &rig) { rig.service->Faults().dropAfterBlock = static_cast<int>(k + 1); },
          last ? KORVEL_OK : KORVEL_SEND_FAILED);
    }
  }
  ExpectAllHold("the carrier lost", scenarios);
}

// Bytes lost and garbled on the line, in either direction or both, at a few
// rates, each drawn from its seed. What a noisy line answers depends on where
// the noise falls, so the answer is only held to the promises.
TEST(FaultMatrix, NoiseOnTheLine) {
  struct Noise {
    double rate;
    bool garble;
    int direction;   // 1 to the modem, 2 to the computer, 3 both
    uint64_t seed;
  };
  auto scenario = [](const Noise &n) {
    std::string name = std::string(n.garble ? "garbled " : "lost ") + std::to_string(n.rate).substr(0, 5) +
                       (n.direction == 1   ? " to the modem"
                        : n.direction == 2 ? " to the computer"
                                           : " both ways") +
                       ", seed " + std::to_string(n.seed);
    auto arrange = [n](Rig &) {
      sim::LineFaults &faults = sim::Line(1).Faults();
      faults.seed = n.seed;
      for (sim::Noise *noise : {&faults.toDevice, &faults.toComputer}) {
        bool on = (noise == &faults.toDevice ? n.direction & 1 : n.direction & 2) != 0;
        (n.garble ? noise->garbleRate : noise->loseRate) = on ? n.rate : 0;
      }
    };
    return Scenario{name, arrange, kAnyAnswer};
  };
  const char *seeds = std::getenv("KORVEL_SEEDS");
  uint64_t last = seeds ? std::strtoull(seeds, nullptr, 10) : 3;
  std::vector<Scenario> scenarios;
  for (double rate : {0.003, 0.01, 0.03, 0.1})
    for (bool garble : {true, false})
      for (int direction : {1, 2, 3})
        for (uint64_t seed = 1; seed <= last; ++seed) scenarios.push_back(scenario({rate, garble, direction, seed}));
  // Seeds that found faults, and the one that shows the protocol's limit,
  // run every time. Seeds 25 and 383 garble a byte of a block into a line
  // feed: the block reaches the service as two lines, each answered, and the
  // second answer must not be taken for the copy's.
  for (const Noise &n : {Noise{0.003, true, 1, 25}, Noise{0.003, true, 3, 25}, Noise{0.003, true, 1, 383},
                         Noise{0.1, true, 2, 869}, Noise{0.1, true, 2, 34}})
    if (n.seed > last) scenarios.push_back(scenario(n));
  ExpectAllHold("noise on the line", scenarios);
}

// A service that falls silent, refuses for ever or answers late, at each of
// its answers: the login's (0) and each block's (1 to 3). A block waits three
// times 4 s for its answer; a login waits 1 s at each of its 20 attempts.
TEST(FaultMatrix, AServiceThatFails) {
  auto config = [](std::function<void(service::Faults &)> set) {
    return [set](Rig &rig) { set(rig.service->Faults()); };
  };
  std::vector<Scenario> scenarios = {
      {"silent", config([](service::Faults &c) { c.silent = true; }), KORVEL_LOGIN_FAILED},
      {"NAKs every login and block", config([](service::Faults &c) { c.loginNaks = service::kAlways; }),
       KORVEL_SEND_FAILED},
      {"NAKs every block", config([](service::Faults &c) { c.nakEachBlock = service::kAlways; }), KORVEL_SEND_FAILED},
      {"the login 30 s late", config([](service::Faults &c) { c.late[0] = 30000; }), KORVEL_LOGIN_FAILED},
  };
  for (int answer = 0; answer <= 3; ++answer) {
    std::string at = " from answer " + std::to_string(answer);
    scenarios.push_back({"silent" + at, config([answer](service::Faults &c) { c.silentFrom = answer; }),
                         answer == 0 ? KORVEL_LOGIN_FAILED : KORVEL_SEND_FAILED});
    if (answer == 0) {
      for (uint32_t late : {500u, 1500u, 5500u})
        scenarios.push_back({"the login " + std::to_string(late) + " ms late",
                             config([late](service::Faults &c) { c.late[0] = late; }), KORVEL_OK});
      continue;
    }
    std::string block = "block " + std::to_string(answer);
    scenarios.push_back(
        {block + " NAKed twice", config([answer](service::Faults &c) { c.nakBlock[answer] = 2; }), KORVEL_OK});
    scenarios.push_back({block + " NAKed three times", config([answer](service::Faults &c) { c.nakBlock[answer] = 3; }),
                         KORVEL_SEND_FAILED});
    for (auto [late, result] : {std::pair{3000u, KORVEL_OK}, {6000u, KORVEL_OK}, {14000u, KORVEL_SEND_FAILED}})
      scenarios.push_back({"the ACK of " + block + " " + std::to_string(late) + " ms late",
                           config([answer, late](service::Faults &c) { c.late[answer] = late; }), result});
  }
  ExpectAllHold("a service that fails", scenarios);
}

// A modem that never answers, answers ERROR, echoes garbage or will not hang
// up, from the start or from a stage on (303: the hang-up begins).
TEST(FaultMatrix, AModemThatFails) {
  auto modem = [](std::function<void(hayes::HayesConfig &)> set) {
    return [set](Rig &rig) { set(rig.modem.Config()); };
  };
  std::vector<Scenario> scenarios = {
      {"never answers", modem([](hayes::HayesConfig &c) { c.silent = true; }), KORVEL_NO_MODEM},
      {"answers ERROR to everything", modem([](hayes::HayesConfig &c) { c.errorAlways = true; }), KORVEL_NO_MODEM},
      {"answers ERROR once found", OnReport(108, modem([](hayes::HayesConfig &c) { c.errorAlways = true; })),
       KORVEL_DIAL_FAILED},
      {"echoes garbage", modem([](hayes::HayesConfig &c) { c.echoMask = 0x80; }), KORVEL_OK},
      {"deaf to DTR", Nothing, KORVEL_OK, {.ignoreDtr = true}},
      {"deaf to DTR, echoes garbage in the hang-up",
       OnReport(303, modem([](hayes::HayesConfig &c) { c.echoMask = 0x55; })),
       KORVEL_OK,
       {.ignoreDtr = true}},
      {"deaf to DTR, answers ERROR in the hang-up",
       OnReport(303, modem([](hayes::HayesConfig &c) { c.errorAlways = true; })),
       KORVEL_NOT_HUNG_UP,
       {.ignoreDtr = true}},
      {"deaf to DTR and to H", Nothing, KORVEL_NOT_HUNG_UP, {.ignoreDtr = true, .ignoreHangUp = true}},
      {"deaf to DTR and to the escape", Nothing, KORVEL_NOT_HUNG_UP, {.ignoreDtr = true, .ignoreEscape = true}},
      // It hangs up on the DTR drop, but says nothing: the library cannot know.
      {"silent from the hang-up on", OnReport(303, modem([](hayes::HayesConfig &c) { c.silent = true; })),
       KORVEL_NOT_HUNG_UP},
  };
  ExpectAllHold("a modem that fails", scenarios);
}

// Every combination of COM1 to COM4 that fails to open (absent or taken by
// another program, in turn), with the modem on each port left or on none;
// and the modem's port taken by another program between the search and the
// dialing.
TEST(FaultMatrix, PortsThatFailToOpen) {
  std::vector<Scenario> scenarios;
  for (int failing = 0; failing < 16; ++failing)
    for (int modemAt = 0; modemAt <= 4; ++modemAt) {
      if (modemAt && failing & (1 << (modemAt - 1))) continue;
      std::string name = "failing {";
      for (int com = 1; com <= 4; ++com)
        if (failing & (1 << (com - 1))) name += " COM" + std::to_string(com);
      name += " }, modem " + (modemAt ? "on COM" + std::to_string(modemAt) : std::string("none"));
      auto arrange = [failing, modemAt](Rig &rig) {
        std::array<Port, 4> ports;
        for (int com = 1; com <= 4; ++com)
          ports[com - 1] = com == modemAt                  ? Port::With(rig.modem)
                           : !(failing & (1 << (com - 1))) ? Port::Unattached()
                           : com % 2                       ? Port::Absent()
                                                           : Port::InUse();
        sim::RemoveLine();
        sim::InstallLine(ports);
      };
      scenarios.push_back({name, arrange, modemAt ? KORVEL_OK : KORVEL_NO_MODEM});
    }
  scenarios.push_back({"the modem's port taken before the dialing",
                       OnReport(108,
                                [](Rig &rig) {
                                  sim::RemoveLine();
                                  sim::InstallLine({Port::InUse(), Port::Absent(), Port::Absent(), Port::Absent()});
                                  (void)rig;
                                }),
                       KORVEL_DIAL_FAILED});
  ExpectAllHold("ports that fail to open", scenarios);
}

// MemAlloc failing at its n-th call, for every n of a clean run. The driver's
// and the sender's buffers answer 105; a wait without its buffer is a failed
// wait: the probe tries again, the dialing goes on, the login and a block
// fail, the hang-up takes the escape way. Without the matcher's pattern
// buffers no wait works, so no modem is found; without the reporter's text
// buffer the transmission goes on unreported.
TEST(FaultMatrix, EveryAllocationThatFails) {
  Observe(Nothing);
  std::vector<waits::Allocation> allocations = waits::allocations;
  std::vector<Scenario> scenarios;
  for (size_t n = 1; n <= allocations.size(); ++n) {
    const waits::Allocation &a = allocations[n - 1];
    int32_t answer = KORVEL_OK;
    std::string what;
    if (n <= 3) {
      answer = KORVEL_NO_MEMORY, what = "the driver's";
    } else if (a.stage == kBlocks && a.size == 2 * kBlocksize) {
      answer = KORVEL_NO_MEMORY, what = "the sender's";
    } else if (a.size == 15) {
      answer = KORVEL_NO_MODEM, what = "a pattern's";
    } else if (a.size == 128) {
      answer = a.stage == kLogin ? KORVEL_LOGIN_FAILED : a.stage == kBlocks ? KORVEL_SEND_FAILED : KORVEL_OK;
      what = "a wait's";
    } else {
      what = "the reporter's";
    }
    scenarios.push_back({"allocation " + std::to_string(n) + " (" + what + ", " + kStageNames[a.stage] + ")",
                         [n](Rig &rig) { rig.heap.FailAt(static_cast<int>(n)); }, answer});
  }
  ExpectAllHold("every allocation that fails", scenarios);
}

}   // namespace
