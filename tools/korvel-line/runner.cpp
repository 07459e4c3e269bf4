// The modem line in real time: the loop that runs a modem behind each port.
// The modem's clock is CLOCK_MONOTONIC in ms; the loop sleeps in ppoll until
// a port has news or the next event of a modem (or of the service it is in
// a call with) is due. The ports' news reach their lines as events, so the
// loop knows nothing of ptys or sockets.
//
// A call runs at its connect speed: the bytes between the modem and the
// service cross a phone line that gives each its ten bit times, so a block
// takes as long as it would over a real modem (--no-pacing for fast runs).
//
// The speed the modem hears the program at is the one the program set on
// its port, read again whenever bytes come and before timed events, so the
// modem answers only at its speeds here too. A port that carries no speed
// (a socket) has the computer heard at the modem's highest.
//
// A number of the phone book may lead across the network to a service at
// host:port, over TCP or TLS (a RemoteFarEnd); while its call is online the
// loop polls its socket along with the ports. While nobody has a port open
// the modem's answers are lost.
#include "tools/korvel-line/runner.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/posix/monotonic.h"
#include "service/ready_file.h"
#include "service/store/store.h"
#include "tools/korvel-line/call_store.h"
#include "tools/korvel-line/log.h"
#include "tools/korvel-line/phone_book.h"
#include "tools/korvel-line/port.h"
#include "tools/korvel-line/run_line.h"

namespace {

constexpr size_t kMaxPending = 64 * 1024;   // answers waiting for a reader; more are lost, as in an overrun
constexpr uint64_t kQuietEnd = 10000;       // once: ms of silence after the call that end the run anyway

struct Run {
  const LineOptions &options;
  std::vector<std::unique_ptr<Line>> lines;
  uint64_t lastActivity = 0;
  bool callEnded = false;
};

// A call ended, to either service: what --once waits for.
void CallEnded(Run &run) {
  run.callEnded = true;
  run.lastActivity = NowMs();
}

// The speed the program has set, as the modem must know it. False when the
// port carries none.
bool SyncSpeed(Line &line, uint64_t now) {
  uint32_t speed;
  if (!line.port->Speed(&speed)) return false;
  if (speed == line.speed) return true;
  line.speed = speed;
  line.modem->SetSpeed(speed, now);
  Log(line, "speed %u", speed);
  return true;
}

// Where each port is reached, in the order of the ports.
std::vector<std::string> Places(const Run &run) {
  std::vector<std::string> places;
  for (const auto &line : run.lines) places.push_back(line->port->Where());
  return places;
}

// The ready file, a line a port where it is reached; false after telling why.
bool WriteReady(const Run &run) {
  std::string error;
  if (service::WriteReadyFile(run.options.readyFile, Places(run), &error)) return true;
  std::fprintf(stderr, "korvel-line: %s: %s\n", run.options.readyFile.c_str(), error.c_str());
  return false;
}

void ShowPort(const Line &line) {
  std::printf("COM%d %s -> %s\n", line.com, line.path.c_str(), line.port->Where().c_str());
}

// What a line's port tells it.
struct LineEvents final : PortEvents {
  LineEvents(Run &run, Line &line) : run(run), line(line) {}

  void Opened(const std::string &how) override {
    Log(line, "%s", how.c_str());
    line.modem->SetDtr(true, NowMs());
  }

  void Closed() override {
    line.pending.clear();
    Log(line, "closed");
    // A serial port drops DTR when its last program closes it: under the
    // factory &D2 a dial in progress is abandoned and a call hung up.
    line.modem->SetDtr(false, NowMs());
    LogProgress(line);
  }

  void Received(const uint8_t *bytes, size_t count) override {
    uint64_t now = NowMs();
    run.lastActivity = now;
    SyncSpeed(line, now);
    for (size_t i = 0; i < count; ++i) line.modem->Receive(bytes[i], line.speed, now);
    LogProgress(line);
  }

  void Connected() override { run.lastActivity = NowMs(); }

  void Note(const std::string &what) override { Log(line, "%s", what.c_str()); }

  void Warn(const std::string &what) override {
    std::fprintf(stderr, "korvel-line: COM%d: %s\n", line.com, what.c_str());
  }

  // The ready file and the output show the new place.
  bool Moved(const std::string &why) override {
    const std::string &ready = run.options.readyFile;
    if (!ready.empty() && !WriteReady(run)) return false;
    SyncSpeed(line, NowMs());
    Warn(why);
    if (!run.options.quiet) {
      ShowPort(line);
      std::fflush(stdout);
    }
    return true;
  }

  Run &run;
  Line &line;
};

void Output(Line &line, uint8_t byte) {
  if (line.port->IsOpen() && line.pending.size() < kMaxPending) line.pending += static_cast<char>(byte);
}

void Flush(Line &line) {
  while (!line.pending.empty()) {
    ssize_t n = line.port->Write(line.pending.data(), line.pending.size());
    if (n > 0) {
      line.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;   // full: POLLOUT says when to go on
    }
  }
}

bool SetUpLine(Run &run, Line &line, const LineLink &link, std::string *error) {
  const LineOptions &o = run.options;
  line.com = link.com;
  line.path = link.path;
  line.events = std::make_unique<LineEvents>(run, line);
  line.port = OpenPort(link, *line.events, error);
  if (!line.port) return false;
  hayes::HayesConfig config;
  if (!o.speeds.empty()) config.speeds = o.speeds;
  config.strict = o.strict;
  line.modem = std::make_unique<hayes::HayesModem>(config);
  // A run may take calls for long: each is kept only until it is stored.
  line.service = std::make_shared<service::RegistrationService>(o.faults, service::ServiceConfig{.keepHistory = false});
  FillPhoneBook(line, o, [&run] { CallEnded(run); });
  Line *l = &line;
  line.modem->OnOutput([l](uint8_t byte) { Output(*l, byte); });
  line.service->OnHeard([l](const service::CallRecord &call, const service::Exchange &ex) { LogHeard(*l, call, ex); });
  line.service->OnCardDone([l](const service::CallRecord &call) {
    return StoreCard(*l, l->callId, call) ? service::RegistrationService::Keeping::kKept
                                          : service::RegistrationService::Keeping::kNotKept;
  });
  line.service->OnCallEnded([&run, l](const service::CallRecord &call) {
    LogProgress(*l);
    CallEnded(run);
    StoreCall(*l, l->callId, call);
  });
  if (!SyncSpeed(line, NowMs())) {
    line.speed = *std::max_element(config.speeds.begin(), config.speeds.end());
    line.modem->SetSpeed(line.speed, NowMs());
  }
  return true;
}

bool Finished(const Run &run, uint64_t now) {
  if (!run.options.once || !run.callEnded) return false;
  bool closed = std::all_of(run.lines.begin(), run.lines.end(), [](const auto &l) { return !l->port->IsOpen(); });
  return closed || now - run.lastActivity >= kQuietEnd;
}

// Where a line's entries of the poll set begin: its port's, then the
// sockets of its far ends across the network.
struct Entries {
  size_t port, remotes;
};

void PollSet(const Run &run, std::vector<pollfd> *fds, std::vector<Entries> *entries) {
  fds->clear();
  entries->clear();
  for (const auto &line : run.lines) {
    Entries at{fds->size(), 0};
    line->port->Watch(fds, !line->pending.empty());
    at.remotes = fds->size();
    for (const Remote &remote : line->remotes) {
      pollfd p{-1, 0, 0};
      p.fd = remote.farEnd->Descriptor(&p.events);
      fds->push_back(p);
    }
    entries->push_back(at);
  }
}

int Loop(Run &run, const sigset_t *waitMask, volatile sig_atomic_t *stop) {
  std::vector<pollfd> fds;
  std::vector<Entries> entries;
  while (!*stop) {
    uint64_t now = NowMs();
    uint64_t next = hayes::kNever;
    for (auto &line : run.lines) {
      if (line->modem->NextEvent() <= now) {
        SyncSpeed(*line, now);
        line->modem->Advance(now);
        LogProgress(*line);
      }
      Flush(*line);
      next = std::min(next, line->modem->NextEvent());
    }
    if (Finished(run, now)) break;
    if (run.options.once && run.callEnded) next = std::min(next, run.lastActivity + kQuietEnd);

    timespec wait{};
    if (next > now) {
      uint64_t ms = std::min<uint64_t>(next - now, 3600 * 1000);
      wait.tv_sec = static_cast<time_t>(ms / 1000);
      wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
    }
    PollSet(run, &fds, &entries);
    if (ppoll(fds.data(), fds.size(), next == hayes::kNever ? nullptr : &wait, waitMask) < 0) {
      if (errno == EINTR) continue;
      std::perror("korvel-line: ppoll");
      return 1;
    }
    for (size_t i = 0; i < run.lines.size(); ++i) {
      Line &line = *run.lines[i];
      if (!line.port->Serve(&fds[entries[i].port])) return 1;
      Flush(line);
      size_t at = entries[i].remotes;
      for (size_t r = 0; r < line.remotes.size(); ++r) {
        if (fds[at++].revents == 0) continue;
        // The modem catches up and its far end with it, so that what the
        // far end sends now starts across the phone line now.
        uint64_t now = NowMs();
        run.lastActivity = now;
        line.modem->Advance(now);
        LogProgress(line);
      }
    }
  }
  return 0;
}

// The ports close and their links go; the lines themselves last as long as
// the run.
void TearDown(Run &run) {
  for (auto &line : run.lines) line->port.reset();
  if (!run.options.readyFile.empty()) unlink(run.options.readyFile.c_str());   // no longer listening
  CloseCallStore();
}

}   // namespace

int RunLine(const LineOptions &options, const std::vector<int> &stopSignals, volatile sig_atomic_t *stop) {
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int s : stopSignals) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int s : stopSignals) sigdelset(&waitMask, s);

  Run run{options, {}};
  StartLog(options.log);
  if (!OpenCallStore(options.db, options.quiet)) return 1;
  std::string error;
  for (const LineLink &link : options.links) {
    run.lines.push_back(std::make_unique<Line>());
    if (!SetUpLine(run, *run.lines.back(), link, &error)) {
      std::fprintf(stderr, "korvel-line: COM%d: %s\n", link.com, error.c_str());
      TearDown(run);
      return 1;
    }
  }
  if (!options.quiet) {
    for (const auto &line : run.lines) ShowPort(*line);
    // A connection string is shown without its password.
    const std::string store = service::StoreName(options.db);
    std::printf("cards are stored in %s (korvel-line cards --db %s lists them)\n", store.c_str(), store.c_str());
    std::fflush(stdout);
  }
  if (!options.readyFile.empty() && !WriteReady(run)) {
    TearDown(run);
    return 1;
  }
  int rc = Loop(run, &waitMask, stop);
  // A call still going on ends as if the line broke, and is stored.
  for (auto &line : run.lines) line->modem->LoseCarrier(NowMs());
  TearDown(run);
  return rc;
}
