// The modem line in real time. Each port is a pty: the modem reads what
// arrives on the master and writes its answers there, and the program under
// test opens the slave. The modem's clock is CLOCK_MONOTONIC in ms; the loop
// sleeps in ppoll until a master has bytes or the next event of a modem (or
// of the service it is in a call with) is due.
//
// A call runs at its connect speed: the bytes between the modem and the
// service cross a phone line that gives each its ten bit times, so a block
// takes as long as it would over a real modem (--no-pacing for fast runs).
//
// A pty carries no wire speed and no modem lines. The speed is the one the
// program set with termios on the slave, which tcgetattr on the master
// reports; it is read again whenever bytes come and before timed events, so
// the modem answers only at its speeds here too. Nor does a program raise
// or drop DTR on a pty: the modem sees it up while a program has the port
// open and down once the last one closed it, as a serial port's driver
// drops it at the close; a hang-up within a program goes the escape and ATH
// way.
//
// The tool keeps no descriptor of the slave, so that the master's POLLHUP
// tells exactly when the last program has closed it (inotify's events
// cannot: it merges two opens in a row into one). A master in hangup
// reports POLLHUP at every poll, so it leaves the poll set until inotify
// says the slave was opened again. Holding nothing, the tool never stands
// in the way of a program's flock and TIOCEXCL. While nobody has the port
// open the modem's answers are lost, and at each last close what the
// program left unread is dropped, as a serial port does, so that the next
// program does not take old answers for its own. A program that ended
// holding exclusive use leaves a slave that only root can open again; the
// port then goes on with a new pty behind the same link.
//
// A TCP port is the serial port of a PC emulator that connects to a socket:
// one connection at a time is the cable, its accept the port opened (DTR
// up) and its end the port closed (DTR down); a second connection meanwhile
// is closed at once. A socket carries no speed, so the modem hears the
// computer at its highest.
//
// A number of the phone book may lead across the network to a service at
// host:port (a NetworkFarEnd); the loop polls its socket along with the
// ports.
#include "line_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hayes.h"
#include "network_far_end.h"
#include "phone_line.h"
#include "store.h"

namespace {

constexpr size_t kMaxPending = 64 * 1024;   // answers waiting for a reader; more are lost, as in an overrun
constexpr uint64_t kQuietEnd = 10000;       // once: ms of silence after the call that end the run anyway

uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t SpeedBps(speed_t code) {
  static const struct {
    speed_t code;
    uint32_t bps;
  } kSpeeds[] = {{B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},       {B150, 150},
                 {B200, 200},     {B300, 300},     {B600, 600},       {B1200, 1200},     {B1800, 1800},
                 {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                 {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto &s : kSpeeds)
    if (s.code == code) return s.bps;
  return 0;
}

const char *StateName(sim::HayesModem::State state) {
  switch (state) {
    case sim::HayesModem::State::kCommand: return "on hook, command mode";
    case sim::HayesModem::State::kDialing: return "dialling";
    case sim::HayesModem::State::kOnline: return "online";
    case sim::HayesModem::State::kEscaped: return "in the call, command mode";
  }
  return "?";
}

const char *ReplyName(sim::Reply reply) {
  switch (reply) {
    case sim::Reply::kNone: return "no answer";
    case sim::Reply::kLoginOk: return "Login OK #";
    case sim::Reply::kAck: return "ACK";
    case sim::Reply::kNak: return "NAK";
  }
  return "?";
}

// A number of the phone book that leads across the network.
struct Remote {
  std::string number, address;   // the dial digits, and HOST:PORT
  std::shared_ptr<sim::NetworkFarEnd> farEnd;
};

struct Line {
  LineLink link;
  std::string slave;   // the pty's slave, or the address a TCP port listens at
  int claim = -1;      // held while this run serves the link's path
  int master = -1;     // the pty's master, or a TCP port's connection while there is one
  int listener = -1;   // a TCP port's
  int watch = -1;
  bool linked = false;
  std::unique_ptr<sim::HayesModem> modem;
  std::shared_ptr<sim::RegistrationService> service;
  std::vector<Remote> remotes;
  std::string pending;   // the modem's bytes not yet taken by the master
  uint32_t speed = 0;
  bool open = false;     // a program has the slave open; false also before the first
  bool ownOpen = false;  // the tool itself opened the slave last, at a close

  // What the log has shown.
  size_t commands = 0;
  sim::HayesModem::State state = sim::HayesModem::State::kCommand;
  size_t call = 0, exchanges = 0;
};

struct Run {
  const LineOptions &options;
  std::vector<std::unique_ptr<Line>> lines;
  sim::Store *store = nullptr;
  int inotify = -1;
  uint64_t start = NowMs();
  uint64_t lastActivity = 0;
  bool callEnded = false;
};

__attribute__((format(printf, 3, 4))) void Log(const Run &run, const Line &line, const char *format, ...) {
  if (!run.options.log) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "[%9.3f] COM%d %s\n", static_cast<double>(NowMs() - run.start) / 1000.0, line.link.com, text);
}

void LogExchange(const Run &run, const Line &line, const sim::CallRecord &call, const sim::Exchange &ex) {
  const char *reply = ReplyName(ex.reply);
  switch (ex.verdict) {
    case sim::Verdict::kLogin:
      Log(run, line, "service: login of %s, protocol %d, block size %d, version %s -> %s", call.customer.c_str(),
          call.protocol, call.blocksize, call.version.c_str(), reply);
      break;
    case sim::Verdict::kBadLogin:
      Log(run, line, "service: bad login text (%zu bytes) -> %s", ex.line.size(), reply);
      break;
    case sim::Verdict::kBlock:
      Log(run, line, "service: block %d, %zu bytes -> %s", ex.block, ex.data.size(), reply);
      break;
    case sim::Verdict::kEndBlock:
      Log(run, line, "service: end block %d -> %s", ex.block, reply);
      break;
    case sim::Verdict::kBadBlock:
      Log(run, line, "service: bad block %d (%zu bytes on the line) -> %s", ex.block, ex.line.size(), reply);
      break;
    case sim::Verdict::kOutOfTurn:
      Log(run, line, "service: out of turn (%zu bytes) -> %s", ex.line.size(), reply);
      break;
  }
}

// Shows on the log what the modem and the service did since last time.
void LogProgress(const Run &run, Line &line) {
  if (!run.options.log) return;
  const auto &commands = line.modem->Commands();
  for (; line.commands < commands.size(); ++line.commands) Log(run, line, "> %s", commands[line.commands].c_str());
  if (line.modem->GetState() != line.state) {
    line.state = line.modem->GetState();
    if (line.state == sim::HayesModem::State::kDialing && !line.modem->Dials().empty()) {
      const std::string &number = line.modem->Dials().back().number;
      std::string where;
      for (const Remote &remote : line.remotes)
        if (remote.number == number) where = " (" + remote.address + ")";
      Log(run, line, "dialling %s%s", number.c_str(), where.c_str());
    } else {
      Log(run, line, "%s", StateName(line.state));
    }
  }
  const auto &calls = line.service->Calls();
  while (line.call < calls.size()) {
    const sim::CallRecord &call = calls[line.call];
    for (; line.exchanges < call.exchanges.size(); ++line.exchanges)
      LogExchange(run, line, call, call.exchanges[line.exchanges]);
    if (call.outcome == sim::Outcome::kOpen) break;
    ++line.call;
    line.exchanges = 0;
  }
}

void CallEnded(Run &run, Line &line, const sim::CallRecord &call) {
  LogProgress(run, line);
  run.callEnded = true;
  run.lastActivity = NowMs();
  const char *outcome = call.outcome == sim::Outcome::kComplete ? "complete" : "partial";
  if (sim::SaveCall(run.store, call) != 0) {
    std::fprintf(stderr, "korvel-line: COM%d: the call was not stored: %s\n", line.link.com,
                 sim::StoreError(run.store));
    return;
  }
  Log(run, line, "service: call ended, %s, %d blocks, %d NAKs%s", outcome, call.blocks, call.naks,
      call.hungUp ? ", the service hung up" : "");
  if (!run.options.quiet) {
    std::printf("COM%d call stored: %s, customer %s, %zu bytes in %d blocks, %d NAKs\n", line.link.com, outcome,
                call.customer.empty() ? "(none)" : call.customer.c_str(), call.data.size(), call.blocks, call.naks);
    std::fflush(stdout);
  }
}

void Output(Line &line, uint8_t byte) {
  if (line.open && line.pending.size() < kMaxPending) line.pending += static_cast<char>(byte);
}

void Flush(Line &line) {
  while (!line.pending.empty()) {
    ssize_t n = write(line.master, line.pending.data(), line.pending.size());
    if (n > 0) {
      line.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;   // full: POLLOUT says when to go on
    }
  }
}

// The speed the program on the slave has set, as the modem must know it.
void SyncSpeed(const Run &run, Line &line, uint64_t now) {
  termios t{};
  if (tcgetattr(line.master, &t) != 0) return;
  uint32_t speed = SpeedBps(cfgetospeed(&t));
  if (speed == line.speed) return;
  line.speed = speed;
  line.modem->SetSpeed(speed, now);
  Log(run, line, "speed %u", speed);
}

// Claims the link's path for this run, so that a second run given the same
// path refuses it instead of taking it over. The claim is a socket bound to
// an abstract name made from the path's absolute form: the kernel lets one
// process hold a name, and frees it when that process ends however it ends,
// so a run that was killed leaves no stale claim.
bool ClaimPath(Line &line, std::string *error) {
  std::string path = line.link.path;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  size_t slash = path.rfind('/');
  char parent[PATH_MAX];
  if (slash != std::string::npos && realpath(path.substr(0, slash + 1).c_str(), parent))
    path = std::string(parent) + path.substr(slash);
  uint64_t hash = 14695981039346656037u;   // FNV-1a: a name of fixed length for any path
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211u;
  char name[64] = {};   // a name that starts with a NUL byte is abstract: no file
  int length = 1 + std::snprintf(name + 1, sizeof name - 1, "korvel-line/%016llx", static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, static_cast<size_t>(length));
  line.claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (line.claim < 0) {
    *error = std::string("a socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(line.claim, reinterpret_cast<const sockaddr *>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(length))) != 0) {
    *error = errno == EADDRINUSE ? line.link.path + " is served by another korvel-line; give this one another path"
                                 : line.link.path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Points path at slave, replacing a symlink already there but nothing else.
bool MakeLink(const std::string &path, const std::string &slave, std::string *error) {
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = path + " exists and is not a symlink";
    return false;
  }
  std::string temporary = path + ".korvel-line-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(slave.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Removes the link unless another run has taken the path over meanwhile.
void RemoveLink(const Line &line) {
  char target[4096];
  ssize_t n = readlink(line.link.path.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  if (line.slave == target) unlink(line.link.path.c_str());
}

bool OpenPty(Run &run, Line &line, std::string *error) {
  line.master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[256];
  if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
      ptsname_r(line.master, name, sizeof name) != 0 ||
      fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK) != 0 ||
      fcntl(line.master, F_SETFD, FD_CLOEXEC) != 0) {
    *error = std::string("a pty: ") + std::strerror(errno);
    return false;
  }
  line.slave = name;
  // Raw from the start, a setting the slave keeps from one open to the
  // next: a program that sets nothing gets the bytes as they are. Closing
  // it puts the master in hangup, the state of a port nobody has open.
  int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  bool raw = slave >= 0 && tcgetattr(slave, &t) == 0;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  raw = raw && tcsetattr(slave, TCSANOW, &t) == 0;
  if (slave >= 0) close(slave);
  line.watch = inotify_add_watch(run.inotify, name, IN_OPEN);
  if (!raw || line.watch < 0) {
    *error = line.slave + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// HOST:PORT of a socket's address, the host in brackets when it has colons.
std::string AddressText(const sockaddr *address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "?";
  return std::strchr(host, ':') ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// Listens at the link's host and port; the address it got is the "slave"
// that the ready file and the output show.
bool Listen(Line &line, std::string *error) {
  const std::string what = line.link.path + ": ";
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  const char *host = line.link.host.empty() ? nullptr : line.link.host.c_str();   // every address
  int rc = getaddrinfo(host, std::to_string(line.link.port).c_str(), &hints, &found);
  if (rc != 0) {
    *error = what + gai_strerror(rc);
    return false;
  }
  line.listener = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
  int on = 1;
  bool ok = line.listener >= 0 && setsockopt(line.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(line.listener, found->ai_addr, found->ai_addrlen) == 0 && listen(line.listener, 4) == 0;
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ok = ok && getsockname(line.listener, reinterpret_cast<sockaddr *>(&bound), &length) == 0;
  if (!ok) {
    *error = what + std::strerror(errno);
    return false;
  }
  line.slave = AddressText(reinterpret_cast<const sockaddr *>(&bound), length);
  return true;
}

// What a far end across the network did, on the log; a call of its that
// ended counts as a call for --once.
void RemoteNews(Run &run, Line &line, const Remote &remote, sim::NetworkFarEnd::News news, const std::string &detail) {
  LogProgress(run, line);   // the dial first
  using News = sim::NetworkFarEnd::News;
  switch (news) {
    case News::kConnected: Log(run, line, "%s: connected", remote.address.c_str()); break;
    case News::kBusy: Log(run, line, "%s: busy", remote.address.c_str()); break;
    case News::kUnreachable: Log(run, line, "%s: unreachable: %s", remote.address.c_str(), detail.c_str()); break;
    case News::kHungUp:
    case News::kEnded:
      Log(run, line, "%s: call ended%s", remote.address.c_str(), news == News::kHungUp ? ", the far end hung up" : "");
      run.callEnded = true;
      run.lastActivity = NowMs();
      break;
  }
}

// The modem's phone book: the busy and silent numbers, the service in the
// process at its number, and the numbers that lead across the network,
// each a far end of this line's own since each takes one call.
void FillPhoneBook(Run &run, Line &line) {
  const LineOptions &o = run.options;
  auto &book = line.modem->PhoneBook();
  for (const std::string &n : o.busy) book[DialDigits(n)] = sim::Busy();
  for (const std::string &n : o.noAnswer) book[DialDigits(n)] = sim::NoAnswer();
  auto answer = [&](std::shared_ptr<sim::FarEnd> farEnd) {
    if (o.pacing) farEnd = std::make_shared<sim::PhoneLine>(std::move(farEnd), o.connectSpeed);
    return sim::Answer(std::move(farEnd), o.connectSpeed, o.answerAfter);
  };
  book[DialDigits(o.phone)] = answer(line.service);
  for (const LineRemote &r : o.remotes) {
    std::string number = DialDigits(r.number);
    line.remotes.erase(std::remove_if(line.remotes.begin(), line.remotes.end(),
                                      [&](const Remote &other) { return other.number == number; }),
                       line.remotes.end());
    std::string address = r.host.find(':') != std::string::npos ? "[" + r.host + "]" : r.host;
    line.remotes.push_back({number, address + ":" + std::to_string(r.port),
                            std::make_shared<sim::NetworkFarEnd>(r.host, r.port)});
    book[number] = answer(line.remotes.back().farEnd);
  }
  Line *l = &line;
  for (size_t i = 0; i < line.remotes.size(); ++i)
    line.remotes[i].farEnd->OnNews([&run, l, i](sim::NetworkFarEnd::News news, const std::string &detail) {
      RemoteNews(run, *l, l->remotes[i], news, detail);
    });
}

bool SetUpLine(Run &run, Line &line, std::string *error) {
  const LineOptions &o = run.options;
  if (line.link.tcp ? !Listen(line, error) : !ClaimPath(line, error) || !OpenPty(run, line, error)) return false;
  sim::HayesConfig config;
  if (!o.speeds.empty()) config.speeds = o.speeds;
  line.modem = std::make_unique<sim::HayesModem>(config);
  line.service = std::make_shared<sim::RegistrationService>(o.service);
  FillPhoneBook(run, line);
  Line *l = &line;
  line.modem->OnOutput([l](uint8_t byte) { Output(*l, byte); });
  line.service->OnCallEnded([&run, l](const sim::CallRecord &call) { CallEnded(run, *l, call); });
  if (line.link.tcp) {
    // No speed on a socket: the computer is heard at the modem's highest.
    line.speed = *std::max_element(config.speeds.begin(), config.speeds.end());
    line.modem->SetSpeed(line.speed, NowMs());
    return true;
  }
  SyncSpeed(run, line, NowMs());
  if (!MakeLink(line.link.path, line.slave, error)) return false;
  line.linked = true;
  return true;
}

bool HungUp(const Line &line) {
  pollfd p = {line.master, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

int WriteReadyFile(const Run &run) {
  const std::string &path = run.options.readyFile;
  std::string temporary = path + ".tmp";
  FILE *f = std::fopen(temporary.c_str(), "w");
  if (!f) return -1;
  for (const auto &line : run.lines) std::fprintf(f, "%s\n", line->slave.c_str());
  bool ok = std::fclose(f) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
  return ok ? 0 : -1;
}

// A new pty in the place of the line's own, behind the same link.
bool ReplacePty(Run &run, Line &line) {
  std::string old = line.slave, error;
  inotify_rm_watch(run.inotify, line.watch);
  close(line.master);
  line.master = line.watch = -1;
  if (!OpenPty(run, line, &error) || !MakeLink(line.link.path, line.slave, &error)) {
    std::fprintf(stderr, "korvel-line: COM%d: %s\n", line.link.com, error.c_str());
    return false;
  }
  if (!run.options.readyFile.empty() && WriteReadyFile(run) != 0) {
    std::fprintf(stderr, "korvel-line: %s: %s\n", run.options.readyFile.c_str(), std::strerror(errno));
    return false;
  }
  SyncSpeed(run, line, NowMs());
  std::fprintf(stderr, "korvel-line: COM%d: %s was left in exclusive use by a program that ended; a new pty takes its place\n",
               line.link.com, old.c_str());
  if (!run.options.quiet) {
    std::printf("COM%d %s -> %s\n", line.link.com, line.link.path.c_str(), line.slave.c_str());
    std::fflush(stdout);
  }
  return true;
}

// The last program closed the port: what it did not read is dropped. A
// program that ended holding exclusive use (TIOCEXCL) leaves a slave that
// opens for root alone, since no other open can clear that: the line then
// goes on with a new pty. False when that fails.
bool PortClosed(Run &run, Line &line) {
  line.open = false;
  line.pending.clear();
  Log(run, line, "closed");
  // A serial port drops DTR when its last program closes it: under the
  // factory &D2 a dial in progress is abandoned and a call hung up.
  line.modem->SetDtr(false, NowMs());
  LogProgress(run, line);
  int slave = open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    line.ownOpen = true;   // its open event is not a program's
    tcflush(slave, TCIFLUSH);
    close(slave);
    return true;
  }
  // Refused while still in hangup: not a program that opened it just now.
  return errno != EBUSY || !HungUp(line) || ReplacePty(run, line);
}

// Some slave was opened (or, after an overflow, maybe any): a port whose
// master is out of hangup is open now. Asking the master, not counting
// events, keeps this right however inotify merged them. A port opened and
// closed again before the tool looked (a busy machine can keep it from
// looking for that long) was a whole use of the port, and is closed as
// such: else one that ended in exclusive use would be left unusable. False
// when that fails.
bool ReadOpenings(Run &run) {
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(run.inotify, buffer, sizeof buffer)) > 0) {
    for (char *p = buffer; p < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(p);
      p += sizeof(inotify_event) + event->len;
      for (auto &line : run.lines) {
        bool mine = !line->link.tcp && (event->wd == line->watch || (event->mask & IN_Q_OVERFLOW));
        if (!mine || line->open) continue;
        bool unseen = HungUp(*line);
        if (unseen && line->ownOpen) {
          line->ownOpen = false;
          continue;
        }
        line->open = true;
        line->ownOpen = false;
        Log(run, *line, unseen ? "opened and closed again" : "opened");
        line->modem->SetDtr(true, NowMs());
        if (unseen && !PortClosed(run, *line)) return false;
      }
    }
  }
  return true;
}

// What the program sent. False at the end of a TCP port's connection.
bool ReadMaster(Run &run, Line &line) {
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(line.master, buffer, sizeof buffer)) > 0) {
    uint64_t now = NowMs();
    run.lastActivity = now;
    SyncSpeed(run, line, now);
    for (ssize_t i = 0; i < n; ++i) line.modem->Receive(buffer[i], line.speed, now);
    LogProgress(run, line);
  }
  return !line.link.tcp || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

// A connection to a TCP port: the port opened, unless one is open already.
void Accept(Run &run, Line &line) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  int fd;
  while ((fd = accept4(line.listener, reinterpret_cast<sockaddr *>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
    std::string peer = AddressText(reinterpret_cast<const sockaddr *>(&from), length);
    length = sizeof from;
    if (line.open) {
      close(fd);
      Log(run, line, "refused a second connection, from %s", peer.c_str());
      continue;
    }
    line.master = fd;
    line.open = true;
    run.lastActivity = NowMs();
    Log(run, line, "opened, a connection from %s", peer.c_str());
    line.modem->SetDtr(true, NowMs());
  }
}

// The TCP port's connection ended: the port closed, and DTR with it.
void ConnectionClosed(Run &run, Line &line) {
  close(line.master);
  line.master = -1;
  line.open = false;
  line.pending.clear();
  Log(run, line, "closed");
  line.modem->SetDtr(false, NowMs());
  LogProgress(run, line);
}

bool Finished(const Run &run, uint64_t now) {
  if (!run.options.once || !run.callEnded) return false;
  bool closed = std::all_of(run.lines.begin(), run.lines.end(), [](const auto &l) { return !l->open; });
  return closed || now - run.lastActivity >= kQuietEnd;
}

// Each line's master (or TCP connection), a TCP port's listener and the
// sockets of its far ends across the network, in this order, after
// inotify's descriptor.
void PollSet(const Run &run, std::vector<pollfd> *fds) {
  fds->assign(1, {run.inotify, POLLIN, 0});
  for (const auto &line : run.lines) {
    short events = static_cast<short>(POLLIN | (line->pending.empty() ? 0 : POLLOUT));
    fds->push_back({line->open ? line->master : -1, events, 0});
    fds->push_back({line->listener, POLLIN, 0});
    for (const Remote &remote : line->remotes)
      fds->push_back({remote.farEnd->Descriptor(), remote.farEnd->Events(), 0});
  }
}

int Loop(Run &run, const sigset_t *waitMask, volatile sig_atomic_t *stop) {
  std::vector<pollfd> fds;
  while (!*stop) {
    uint64_t now = NowMs();
    uint64_t next = sim::kNever;
    for (auto &line : run.lines) {
      if (line->modem->NextEvent() <= now) {
        SyncSpeed(run, *line, now);
        line->modem->Advance(now);
        LogProgress(run, *line);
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
    PollSet(run, &fds);
    if (ppoll(fds.data(), fds.size(), next == sim::kNever ? nullptr : &wait, waitMask) < 0) {
      if (errno == EINTR) continue;
      std::perror("korvel-line: ppoll");
      return 1;
    }
    // Openings first: the bytes of a program that just opened a port must
    // find it open, so the modem's answers reach it. Bytes are read from a
    // closed port too: they were sent before its program closed it.
    if (!ReadOpenings(run)) return 1;
    size_t at = 1;
    for (auto &line : run.lines) {
      const bool ready = fds[at++].revents != 0, connecting = fds[at++].revents != 0;
      if (line->link.tcp) {
        if (ready && !ReadMaster(run, *line)) ConnectionClosed(run, *line);
        if (connecting) Accept(run, *line);
      } else {
        ReadMaster(run, *line);
        if (line->open && HungUp(*line)) {
          ReadMaster(run, *line);
          if (!PortClosed(run, *line)) return 1;
        }
      }
      Flush(*line);
      for (const Remote &remote : line->remotes) {
        if (fds[at++].revents == 0) continue;
        // The modem first catches up, so that what the far end sends now
        // starts across the phone line now.
        uint64_t now = NowMs();
        run.lastActivity = now;
        line->modem->Advance(now);
        remote.farEnd->Pump(now);
        LogProgress(run, *line);
      }
    }
  }
  return 0;
}

void TearDown(Run &run) {
  for (auto &line : run.lines) {
    if (line->linked) RemoveLink(*line);
    if (line->master >= 0) close(line->master);
    if (line->listener >= 0) close(line->listener);
    if (line->claim >= 0) close(line->claim);
  }
  if (run.inotify >= 0) close(run.inotify);
  if (!run.options.readyFile.empty()) unlink(run.options.readyFile.c_str());   // no longer listening
  sim::CloseStore(run.store);
}

}  // namespace

std::string DialDigits(const std::string &number) {
  std::string digits;
  for (char c : number) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u >= '0' && u <= '9') || u == '*' || u == '#' || (u >= 'A' && u <= 'D')) digits += u;
  }
  return digits;
}

int RunLine(const LineOptions &options, const std::vector<int> &stopSignals, volatile sig_atomic_t *stop) {
  sigset_t blocked, waitMask;
  sigemptyset(&blocked);
  for (int s : stopSignals) sigaddset(&blocked, s);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  for (int s : stopSignals) sigdelset(&waitMask, s);

  Run run{options, {}};
  std::string error;
  run.store = sim::OpenStore(options.db, &error);
  if (!run.store) {
    std::fprintf(stderr, "korvel-line: the store %s: %s\n", options.db.c_str(), error.c_str());
    return 1;
  }
  run.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (run.inotify < 0) {
    std::perror("korvel-line: inotify");
    TearDown(run);
    return 1;
  }
  for (const LineLink &link : options.links) {
    run.lines.push_back(std::make_unique<Line>());
    run.lines.back()->link = link;
    if (!SetUpLine(run, *run.lines.back(), &error)) {
      std::fprintf(stderr, "korvel-line: COM%d: %s\n", link.com, error.c_str());
      TearDown(run);
      return 1;
    }
  }
  if (!options.quiet) {
    for (const auto &line : run.lines)
      std::printf("COM%d %s -> %s\n", line->link.com, line->link.path.c_str(), line->slave.c_str());
    std::printf("cards are stored in %s (korvel-line cards --db %s lists them)\n", options.db.c_str(),
                options.db.c_str());
    std::fflush(stdout);
  }
  if (!options.readyFile.empty() && WriteReadyFile(run) != 0) {
    std::fprintf(stderr, "korvel-line: %s: %s\n", options.readyFile.c_str(), std::strerror(errno));
    TearDown(run);
    return 1;
  }
  int rc = Loop(run, &waitMask, stop);
  // A call still going on ends as if the line broke, and is stored.
  for (auto &line : run.lines) line->modem->LoseCarrier(NowMs());
  TearDown(run);
  return rc;
}
