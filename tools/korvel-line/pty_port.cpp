// A port on a pty: the modem reads what arrives on the master and writes its
// answers there, and the program opens the slave through the link.
//
// A pty carries no wire speed and no modem lines. The speed is the one the
// program set with termios on the slave, which tcgetattr on the master
// reports. Nor does a program raise or drop DTR on a pty: the port counts
// as open while a program has the slave open and closed once the last one
// closed it, as a serial port's driver drops DTR at the close; a hang-up
// within a program goes the escape and ATH way.
//
// The port keeps no descriptor of the slave, so that the master's POLLHUP
// tells exactly when the last program has closed it (inotify's events
// cannot: it merges two opens in a row into one). A master in hangup
// reports POLLHUP at every poll, so it leaves the poll set until inotify
// says the slave was opened again. Holding nothing, the tool never stands
// in the way of a program's flock and TIOCEXCL. At each last close what the
// program left unread is dropped, as a serial port does, so that the next
// program does not take old answers for its own. A program that ended
// holding exclusive use leaves a slave that only root can open again; the
// port then goes on with a new pty behind the same link.
#include "tools/korvel-line/pty_port.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/posix/speeds.h"

namespace {

struct PtyPort;

// One inotify descriptor watches the slaves of every pty port, which the
// first port polls for all.
int inotify = -1;
std::vector<PtyPort *> ports;   // in the order opened

struct PtyPort final : Port {
  PtyPort(const LineLink &link, PortEvents &events) : path(link.path), events(events) { ports.push_back(this); }
  ~PtyPort() override;

  const std::string &Where() const override { return slave; }
  bool IsOpen() const override { return open; }
  bool Speed(uint32_t *bps) const override;
  void Watch(std::vector<pollfd> *fds, bool writing) const override;
  bool Serve(const pollfd *polled) override;
  ssize_t Write(const char *bytes, size_t count) override { return write(master, bytes, count); }

  std::string path;   // the link to the slave
  PortEvents &events;
  std::string slave;
  int claim = -1;   // held while this run serves the path
  int master = -1;
  int watch = -1;
  bool linked = false;
  bool open = false;      // a program has the slave open; false also before the first
  bool ownOpen = false;   // the tool itself opened the slave last, at a close
};

// Claims the link's path for this run, so that a second run given the same
// path refuses it instead of taking it over. The claim is a socket bound to
// an abstract name made from the path's absolute form: the kernel lets one
// process hold a name, and frees it when that process ends however it ends,
// so a run that was killed leaves no stale claim.
bool ClaimPath(PtyPort &port, std::string *error) {
  std::string path = port.path;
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
  int length =
      1 + std::snprintf(name + 1, sizeof name - 1, "korvel-line/%016llx", static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name, static_cast<size_t>(length));
  port.claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (port.claim < 0) {
    *error = std::string("a socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(port.claim, reinterpret_cast<const sockaddr *>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(length))) != 0) {
    *error = errno == EADDRINUSE ? port.path + " is served by another korvel-line; give this one another path"
                                 : port.path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Points path at slave, replacing a symlink already there but nothing else.
bool MakeLink(const std::string &path, const std::string &slave, std::string *error) {
  struct stat st {};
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
void RemoveLink(const PtyPort &port) {
  char target[4096];
  ssize_t n = readlink(port.path.c_str(), target, sizeof target - 1);
  if (n < 0) return;
  target[n] = '\0';
  if (port.slave == target) unlink(port.path.c_str());
}

bool OpenPty(PtyPort &port, std::string *error) {
  port.master = posix_openpt(O_RDWR | O_NOCTTY);
  char name[256];
  if (port.master < 0 || grantpt(port.master) != 0 || unlockpt(port.master) != 0 ||
      ptsname_r(port.master, name, sizeof name) != 0 ||
      fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK) != 0 ||
      fcntl(port.master, F_SETFD, FD_CLOEXEC) != 0) {
    *error = std::string("a pty: ") + std::strerror(errno);
    return false;
  }
  port.slave = name;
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
  port.watch = inotify_add_watch(inotify, name, IN_OPEN);
  if (!raw || port.watch < 0) {
    *error = port.slave + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool HungUp(const PtyPort &port) {
  pollfd p = {port.master, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// A new pty in the place of the port's own, behind the same link.
bool ReplacePty(PtyPort &port) {
  std::string old = port.slave, error;
  inotify_rm_watch(inotify, port.watch);
  close(port.master);
  port.master = port.watch = -1;
  if (!OpenPty(port, &error) || !MakeLink(port.path, port.slave, &error)) {
    port.events.Warn(error);
    return false;
  }
  return port.events.Moved(old + " was left in exclusive use by a program that ended; a new pty takes its place");
}

// The last program closed the port: what it did not read is dropped. A
// program that ended holding exclusive use (TIOCEXCL) leaves a slave that
// opens for root alone, since no other open can clear that: the port then
// goes on with a new pty. False when that fails.
bool PortClosed(PtyPort &port) {
  port.open = false;
  port.events.Closed();
  int slave = open(port.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0) {
    port.ownOpen = true;   // its open event is not a program's
    tcflush(slave, TCIFLUSH);
    close(slave);
    return true;
  }
  // Refused while still in hangup: not a program that opened it just now.
  return errno != EBUSY || !HungUp(port) || ReplacePty(port);
}

// Some slave was opened (or, after an overflow, maybe any): a port whose
// master is out of hangup is open now. Asking the master, not counting
// events, keeps this right however inotify merged them. A port opened and
// closed again before the tool looked (a busy machine can keep it from
// looking for that long) was a whole use of the port, and is closed as
// such: else one that ended in exclusive use would be left unusable. False
// when that fails.
bool ReadOpenings() {
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(inotify, buffer, sizeof buffer)) > 0) {
    for (char *p = buffer; p < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(p);
      p += sizeof(inotify_event) + event->len;
      for (PtyPort *port : ports) {
        bool mine = event->wd == port->watch || (event->mask & IN_Q_OVERFLOW);
        if (!mine || port->open) continue;
        bool unseen = HungUp(*port);
        if (unseen && port->ownOpen) {
          port->ownOpen = false;
          continue;
        }
        port->open = true;
        port->ownOpen = false;
        port->events.Opened(unseen ? "opened and closed again" : "opened");
        if (unseen && !PortClosed(*port)) return false;
      }
    }
  }
  return true;
}

// What the program sent. Bytes are read from a closed port too: they were
// sent before its program closed it.
void ReadMaster(PtyPort &port) {
  uint8_t buffer[4096];
  ssize_t n;
  while ((n = read(port.master, buffer, sizeof buffer)) > 0) port.events.Received(buffer, static_cast<size_t>(n));
}

PtyPort::~PtyPort() {
  if (linked) RemoveLink(*this);
  if (master >= 0) close(master);
  if (claim >= 0) close(claim);
  ports.erase(std::find(ports.begin(), ports.end(), this));
  if (ports.empty() && inotify >= 0) {
    close(inotify);
    inotify = -1;
  }
}

// The speed the program on the slave has set.
bool PtyPort::Speed(uint32_t *bps) const {
  termios t{};
  if (tcgetattr(master, &t) != 0) return false;
  *bps = SpeedBps(cfgetospeed(&t));
  return true;
}

void PtyPort::Watch(std::vector<pollfd> *fds, bool writing) const {
  if (ports.front() == this) fds->push_back({inotify, POLLIN, 0});
  fds->push_back({open ? master : -1, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
}

// Openings first: the bytes of a program that just opened a port must find
// it open, so the modem's answers reach it.
bool PtyPort::Serve(const pollfd *) {
  if (!ReadOpenings()) return false;
  ReadMaster(*this);
  if (open && HungUp(*this)) {
    ReadMaster(*this);
    if (!PortClosed(*this)) return false;
  }
  return true;
}

}   // namespace

std::unique_ptr<Port> OpenPtyPort(const LineLink &link, PortEvents &events, std::string *error) {
  auto port = std::make_unique<PtyPort>(link, events);
  if (!ClaimPath(*port, error)) return nullptr;
  if (inotify < 0 && (inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) < 0) {
    *error = std::string("inotify: ") + std::strerror(errno);
    return nullptr;
  }
  if (!OpenPty(*port, error) || !MakeLink(port->path, port->slave, error)) return nullptr;
  port->linked = true;
  return port;
}
