// Serial ports on Linux, through termios. COM1 to COM4 are the devices that
// com_ports.h maps them to; a port with nothing behind it and any other name
// do not open.
//
// A port is opened for exclusive use, as Windows opens it: a second open, by
// this library or by another program, fails while the first is open
// (a non-blocking flock, which also holds for root, and TIOCEXCL). The line
// is raw. What the line-settings record names and termios has a place for
// (speed, format, CTS and XON/XOFF flow control, parity checking, the
// XON/XOFF characters) goes to termios; DTR and RTS go to the modem lines;
// the rest stays in a shadow record of the open port, so that reading the
// settings answers what was last written. Settings the device does not
// take fail as a whole and leave the line as it was: a pty, which carries
// bytes rather than a wire format, stays at eight data bits without parity,
// so other formats fail there. A pty has no modem lines either: the
// modem-line requests fail there with ENOTTY or EINVAL. It opens and works
// like a line with its lines always up: raising one is done, dropping one
// fails, so that nobody takes a drop of DTR for a hang-up. The library's
// waits sleep in poll on the port's descriptor until a byte comes.
#include "platform/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/com_ports.h"
#include "platform/posix/monotonic.h"
#include "platform/posix/speeds.h"

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

struct Port {
  int fd = -1;
  LineSettings shadow{};     // as last written, for the fields termios lacks
  LineTimeouts timeouts{};   // as last written; the driver's own start at 0
};

// The library keeps one port open; the probe and the tests may briefly
// hold a few.
Port ports[8];

Port *Find(PortHandle handle) {
  if (handle < 0) return nullptr;
  for (Port &p : ports)
    if (p.fd >= 0 && p.fd == handle) return &p;
  return nullptr;
}

Port *Lookup(PortHandle handle) {
  Port *p = Find(handle);
  if (!p) errno = EBADF;
  return p;
}

// A device without modem lines (a pty) refuses the requests with these.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

// There, a line counts as always up: raising it is done, dropping it fails.
bool SetLine(int fd, int line, bool raised) {
  int bits = line;
  if (ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
  return raised && NoModemLines(errno);
}

// Waits until the descriptor is ready for `events` or the deadline (0: none)
// has passed; false on time-out or error.
bool WaitReady(int fd, short events, uint64_t deadline) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      uint64_t now = NowMs();
      if (now >= deadline) return false;
      uint64_t left = deadline - now;
      wait = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    pollfd p = {fd, events, 0};
    int n = poll(&p, 1, wait);
    if (n > 0) return true;   // ready, or an error state the next call reports
    if (n < 0 && errno != EINTR) return false;
  }
}

bool PathOf(const char *name, char *path, size_t size) {
  if (!name || std::strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '4' || name[4]) return false;
  std::string device;
  if (ComPortDevice(name[3] - '0', &device) == ComMapping::kNothing || device.size() >= size) return false;
  std::strcpy(path, device.c_str());
  return true;
}

// The record as a freshly opened line has it: what termios holds comes from
// termios at each read; the rest starts as a Windows driver reports it.
LineSettings InitialShadow() {
  LineSettings s{};
  s.fBinary = 1;
  s.fDtrControl = DTR_CONTROL_ENABLE;
  s.fRtsControl = RTS_CONTROL_ENABLE;
  s.XonLim = 2048;
  s.XoffLim = 512;
  s.XonChar = 17;
  s.XoffChar = 19;
  return s;
}

PortHandle PosixOpen(const char *name) {
  char path[4096];
  if (!PathOf(name, path, sizeof path)) {
    errno = ENOENT;
    return kInvalidPort;
  }
  Port *slot = nullptr;
  for (Port &p : ports)
    if (p.fd < 0) {
      slot = &p;
      break;
    }
  if (!slot) {
    errno = EMFILE;
    return kInvalidPort;
  }
  // Non-blocking, so that opening does not wait for a carrier and writes can
  // keep to their time-outs.
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidPort;
  termios t{};
  // The lock first: a port that someone else holds is left as it is.
  if (tcgetattr(fd, &t) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return kInvalidPort;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int error = errno;
    ioctl(fd, TIOCNXCL);
    close(fd);
    errno = error;
    return kInvalidPort;
  }
  slot->fd = fd;
  slot->shadow = InitialShadow();
  slot->timeouts = LineTimeouts{};
  return fd;
}

int PosixGetState(PortHandle handle, LineSettings *s) {
  Port *p = Lookup(handle);
  termios t{};
  if (!p || tcgetattr(p->fd, &t) != 0) return 0;
  *s = p->shadow;
  s->BaudRate = SpeedBps(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s->ByteSize = 5; break;
    case CS6: s->ByteSize = 6; break;
    case CS7: s->ByteSize = 7; break;
    default: s->ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    s->Parity = NOPARITY;
  else if (t.c_cflag & CMSPAR)
    s->Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    s->Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  // 1.5 stop bits is two stop bits to termios; the shadow tells them apart.
  if (!(t.c_cflag & CSTOPB))
    s->StopBits = ONESTOPBIT;
  else
    s->StopBits = p->shadow.StopBits == ONE5STOPBITS ? ONE5STOPBITS : TWOSTOPBITS;
  s->fParity = (t.c_iflag & INPCK) ? 1 : 0;
  s->fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  s->fOutX = (t.c_iflag & IXON) ? 1 : 0;
  s->fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  s->XonChar = static_cast<char>(t.c_cc[VSTART]);
  s->XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return 1;
}

// Nothing changes unless every value is one the line can take; a speed that
// termios has no code for fails, as an unsupported speed fails on Windows.
int PosixSetState(PortHandle handle, const LineSettings *s) {
  Port *p = Lookup(handle);
  termios old{};
  if (!p || tcgetattr(p->fd, &old) != 0) return 0;
  speed_t speed;
  tcflag_t size;
  switch (s->ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: errno = EINVAL; return 0;
  }
  if (!SpeedCode(s->BaudRate, &speed) || s->Parity > SPACEPARITY || s->StopBits > TWOSTOPBITS ||
      s->fDtrControl > DTR_CONTROL_HANDSHAKE || s->fRtsControl > RTS_CONTROL_TOGGLE) {
    errno = EINVAL;
    return 0;
  }
  termios t = old;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CLOCAL | CREAD;
  switch (s->Parity) {
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (s->StopBits != ONESTOPBIT) t.c_cflag |= CSTOPB;
  if (s->fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (s->fParity) t.c_iflag |= INPCK;
  if (s->fOutX) t.c_iflag |= IXON;
  if (s->fInX) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(s->XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(s->XoffChar);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // tcsetattr succeeds when any part applied: read back what the line took.
  // A pty, for one, stays at eight data bits without parity.
  const tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  termios now{};
  errno = 0;
  if (tcsetattr(p->fd, TCSANOW, &t) != 0 || tcgetattr(p->fd, &now) != 0 || cfgetospeed(&now) != speed ||
      cfgetispeed(&now) != speed || (now.c_cflag & format) != (t.c_cflag & format)) {
    int error = errno ? errno : EINVAL;
    tcsetattr(p->fd, TCSANOW, &old);
    errno = error;
    return 0;
  }
  // A handshake mode has no modem-line equivalent here: the line is raised.
  if (!SetLine(p->fd, TIOCM_DTR, s->fDtrControl != DTR_CONTROL_DISABLE) ||
      !SetLine(p->fd, TIOCM_RTS, s->fRtsControl != RTS_CONTROL_DISABLE)) {
    int error = errno;
    tcsetattr(p->fd, TCSANOW, &old);
    errno = error;
    return 0;
  }
  p->shadow = *s;
  return 1;
}

// There are no comm events to wait for on Linux; the library sets none.
int PosixSetMask(PortHandle handle, uint32_t) { return Lookup(handle) ? 1 : 0; }

int PosixEscape(PortHandle handle, int function) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  if (function != SETDTR && function != CLRDTR) {
    errno = EINVAL;
    return 0;
  }
  return SetLine(p->fd, TIOCM_DTR, function == SETDTR) ? 1 : 0;
}

// Line errors do not stop a termios line, so there is no error state to
// clear: only the receive queue is reported.
int PosixClearError(PortHandle handle, uint32_t *inQueue) {
  Port *p = Lookup(handle);
  int queued = 0;
  bool ok = p && (!inQueue || ioctl(p->fd, FIONREAD, &queued) == 0);
  if (inQueue) *inQueue = ok && queued > 0 ? static_cast<uint32_t>(queued) : 0;
  return ok ? 1 : 0;
}

int PosixGetTimeouts(PortHandle handle, LineTimeouts *t) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  *t = p->timeouts;
  return 1;
}

int PosixSetTimeouts(PortHandle handle, const LineTimeouts *t) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  p->timeouts = *t;
  return 1;
}

// One byte, within the read time-outs as Windows counts them for one byte:
// none set waits for the byte, an interval of MAXDWORD with no totals
// answers at once. A read that gets no byte fails.
int PosixRead(PortHandle handle, uint8_t *byte) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  const LineTimeouts &t = p->timeouts;
  uint64_t limit = static_cast<uint64_t>(t.ReadTotalTimeoutMultiplier) + t.ReadTotalTimeoutConstant;
  bool atOnce = t.ReadIntervalTimeout == kMaxDword && limit == 0;
  uint64_t deadline = limit ? NowMs() + limit : 0;
  for (;;) {
    ssize_t n = read(p->fd, byte, 1);
    if (n == 1) return 1;
    if (n == 0) {
      errno = EIO;   // the other end is gone
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    if (atOnce || !WaitReady(p->fd, POLLIN, deadline)) {
      errno = ETIMEDOUT;
      return 0;
    }
  }
}

// The whole buffer within the write time-outs last set (multiplier times the
// length plus the constant, in milliseconds; both 0: no limit). A write cut
// short by the time-out succeeds with the bytes that went out, as on Windows;
// an error fails, also reporting what went out before it.
int PosixWrite(PortHandle handle, const void *data, uint32_t length, uint32_t *written) {
  if (written) *written = 0;
  Port *p = Lookup(handle);
  if (!p) return 0;
  const LineTimeouts &t = p->timeouts;
  uint64_t limit = static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * length + t.WriteTotalTimeoutConstant;
  uint64_t deadline = limit ? NowMs() + limit : 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  uint32_t done = 0;
  int ok = 1;
  while (done < length) {
    ssize_t n = write(p->fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      ok = 0;
      break;
    }
    if (!WaitReady(p->fd, POLLOUT, deadline)) {
      if (!deadline || NowMs() < deadline) ok = 0;   // poll itself failed
      break;
    }
  }
  if (written) *written = done;
  return ok;
}

int PosixFlush(PortHandle handle) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  while (tcdrain(p->fd) != 0)
    if (errno != EINTR) return 0;
  return 1;
}

// The driver's queues are its own business on Linux.
int PosixSetup(PortHandle handle, uint32_t, uint32_t) { return Lookup(handle) ? 1 : 0; }

int PosixClose(PortHandle handle) {
  Port *p = Lookup(handle);
  if (!p) return 0;
  // Exclusive use ends with us: the tty would otherwise keep refusing opens.
  ioctl(p->fd, TIOCNXCL);
  int result = close(p->fd);   // also releases the lock
  p->fd = -1;
  return result == 0 ? 1 : 0;
}

// A line whose other end is gone (a pty without its master) is always
// "ready" with nothing to read: that is no byte, and no wait either.
int PosixWait(PortHandle handle, uint32_t ms) {
  Port *p = Find(handle);
  if (!p) return 0;
  pollfd ready = {p->fd, POLLIN, 0};
  int n = poll(&ready, 1, static_cast<int>(ms));   // a signal ends it early: the caller looks again
  return n <= 0 || !(ready.revents & (POLLHUP | POLLERR | POLLNVAL)) ? 1 : 0;
}

}   // namespace

const SerialSeam &SystemSerial() {
  static const SerialSeam seam = {PosixOpen,       PosixGetState,    PosixSetState,    PosixSetMask, PosixEscape,
                                  PosixClearError, PosixGetTimeouts, PosixSetTimeouts, PosixRead,    PosixWrite,
                                  PosixFlush,      PosixSetup,       PosixClose,       PosixWait,    nullptr};
  return seam;
}
