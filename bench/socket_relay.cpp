/*
 * Relays TCP connections to a Unix socket from a single thread. Start opens the listener and
 * launches Run, which polls the listener and both sockets of each link, moving bytes through two
 * buffers per link. Once the thread runs, its owner steers it only through the atomic flags held_
 * and stopping_, which Run checks on each round. All sockets are non-blocking there, so that one
 * slow connection cannot stall the rest.
 */
#include "bench/socket_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bench {

namespace {

// One connection: its two sockets, and the bytes read from each that the
// other has not taken yet.
struct Link {
  int tcp, local;
  std::string toLocal, toTcp;
};

// A socket of the server's, connected and then made non-blocking, or -1.
int ConnectLocal(const std::string &path) {
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero: with Linux's 108 bytes, 107 characters
  // still fit.
  if (path.size() >= sizeof to.sun_path) return -1;
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// What fd has to read goes after *into; false once it is closed or broken.
bool Take(int fd, std::string *into) {
  char buffer[65536];
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n > 0) into->append(buffer, static_cast<size_t>(n));
  // Zero bytes means the peer has ended its side; having nothing to read just now is no failure.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

// As much of *pending as fd takes now; false once it is broken.
bool Give(int fd, std::string *pending) {
  if (pending->empty()) return true;
  ssize_t n = send(fd, pending->data(), pending->size(), MSG_NOSIGNAL);
  // send may take only part; the rest stays at the front, in order, for a later round.
  if (n > 0) pending->erase(0, static_cast<size_t>(n));
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}   // namespace

SocketRelay::~SocketRelay() {
  // Set before the join, or Run would not end; it notices within about 20 ms, its longest wait.
  // The listener is closed last because the thread still polls it.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

bool SocketRelay::Start(const std::string &path, std::string *why) {
  path_ = path;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in at{};
  // The port stays zero, so the system picks a free one, which getsockname then reports.
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
      listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
    *why = std::string("the relay does not listen: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(at.sin_port);
  // Started last, since Run reads path_ and listener_ without a lock.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SocketRelay::Run() {
  std::vector<Link> links;
  while (!stopping_) {
    if (held_) {
      usleep(10000);
      continue;
    }
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
    for (const Link &l : links) {
      // POLLOUT is asked for only with bytes pending; a writable socket would otherwise make each
      // poll return at once and the loop spin.
      fds.push_back({l.tcp, static_cast<short>(POLLIN | (l.toTcp.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({l.local, static_cast<short>(POLLIN | (l.toLocal.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (size_t i = 0; i < links.size(); ++i) {
      Link &l = links[i];
      // Entry 0 is the listener, so link 0 has entries 1 and 2, and link 2 has 5 and 6.
      const short tcp = fds[2 * i + 1].revents, local = fds[2 * i + 2].revents;
      // Reading comes before writing, so fresh bytes can go out in the same round; a hang-up is
      // read too, to find the end.
      bool open = (!(tcp & (POLLIN | POLLHUP | POLLERR)) || Take(l.tcp, &l.toLocal)) &&
                  (!(local & (POLLIN | POLLHUP | POLLERR)) || Take(l.local, &l.toTcp)) && Give(l.local, &l.toLocal) &&
                  Give(l.tcp, &l.toTcp);
      if (!open) {
        close(l.tcp);
        close(l.local);
        // Only marked here: erasing inside the loop would shift later links away from their poll
        // entries.
        l.tcp = -1;
      }
    }
    std::erase_if(links, [](const Link &l) { return l.tcp < 0; });
    // New links join after the loop, as this round's fds has no entries for them.
    if (fds[0].revents & POLLIN) {
      int tcp = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      int local = tcp < 0 ? -1 : ConnectLocal(path_);
      if (local >= 0)
        links.push_back({tcp, local, {}, {}});
      else if (tcp >= 0)
        close(tcp);
    }
  }
  for (const Link &l : links) {
    close(l.tcp);
    close(l.local);
  }
}

}   // namespace bench
