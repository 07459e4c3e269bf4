// Connections across the network on Windows: Winsock and SChannel loaded at
// run time, so the library's import table stays what Windows 95 and NT 4.0
// load. A name is looked up in a thread of its own (gethostbyname blocks),
// each of its addresses is tried with a non-blocking connect that Poll looks
// at through select with no wait, then the TLS handshake runs in steps.
#include "platform/network.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "entry/entry.h"
#include "platform/win32/net_winsock.h"
#include "platform/win32/sspi_tls.h"

namespace {

constexpr uint32_t kMaxAddresses = 16;

// What a lookup thread owns: a copy of the name and room for its answer.
// Whoever of the thread and the connection lets go of it last frees it, so
// a connection closed during the lookup just walks away.
struct Lookup {
  std::atomic<int32_t> holders;
  std::atomic<int32_t> done;
  char host[256];
  uint32_t addresses[kMaxAddresses];   // in network order
  uint32_t count;
  // The thread's own hold on the library, so that a host that frees the
  // library while a name is still being looked up does not pull the code
  // from under the thread; let go as the thread ends.
  HMODULE library;
  decltype(&FreeLibraryAndExitThread) leave;
};

void Release(Lookup *lookup) {
  if (lookup->holders.fetch_sub(1) == 1) std::free(lookup);
}

DWORD WINAPI LookUp(void *arg) {
  Lookup *lookup = static_cast<Lookup *>(arg);
  hostent *entry = LoadWinsock()->gethostbyname(lookup->host);
  if (entry && entry->h_addrtype == AF_INET && entry->h_length == 4)
    for (char **a = entry->h_addr_list; *a && lookup->count < kMaxAddresses; ++a)
      std::memcpy(&lookup->addresses[lookup->count++], *a, 4);
  HMODULE library = lookup->library;
  decltype(&FreeLibraryAndExitThread) leave = lookup->leave;
  lookup->done = 1;
  Release(lookup);
  if (library) leave(library, 0);   // does not return
  return 0;
}

template <typename F>
F Kernel(const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

// One more load of the library's own file: its count keeps the library
// mapped until FreeLibraryAndExitThread lets go of it.
// Null where the library is linked into a program, which nothing unloads.
HMODULE HoldLibrary() {
  auto fileName = Kernel<decltype(&GetModuleFileNameA)>("GetModuleFileNameA");
  HMODULE self = static_cast<HMODULE>(LibraryInstance());
  char path[MAX_PATH];
  DWORD length = self && fileName ? fileName(self, path, sizeof path) : 0;
  return length && length < sizeof path ? LoadLibraryA(path) : nullptr;
}

bool StartLookup(Lookup *lookup) {
  // The thread's calls come through GetProcAddress too, out of the import table.
  auto create = Kernel<decltype(&CreateThread)>("CreateThread");
  lookup->leave = Kernel<decltype(&FreeLibraryAndExitThread)>("FreeLibraryAndExitThread");
  if (!create || !lookup->leave) return false;
  lookup->library = HoldLibrary();
  DWORD id;
  HANDLE thread = create(nullptr, 0, LookUp, lookup, 0, &id);
  if (!thread) {
    if (lookup->library) FreeLibrary(lookup->library);
    return false;
  }
  CloseHandle(thread);
  return true;
}

struct Connection {
  NetState state;
  Lookup *lookup;   // while the name is looked up
  uint32_t addresses[kMaxAddresses];
  uint32_t count, next;   // addresses, and the next one to try
  SOCKET socket;          // INVALID_SOCKET between tries
  bool connected;         // the TCP connection is up
  TlsSession *tls;        // null for plain TCP
  char host[256];
  uint16_t port;
  char why[200];
  NetFailure failure;   // kUnreachable, the zero of calloc, but for the certificate's refusals
};

NetState Seen(TlsState s) {
  static const NetState kSeen[] = {NetState::kReaching, NetState::kOpen, NetState::kClosed, NetState::kFailed};
  return kSeen[int(s)];
}

Connection *C(NetConnection c) { return reinterpret_cast<Connection *>(c); }

void SayAt(Connection *c, const char *text) {
  c->why[0] = '\0';
  AppendText(c->why, sizeof c->why, c->host);
  AppendText(c->why, sizeof c->why, ":");
  AppendNumber(c->why, sizeof c->why, c->port);
  AppendText(c->why, sizeof c->why, ": ");
  AppendText(c->why, sizeof c->why, text);
}

// The reason of a failed socket call, as Winsock gave it.
void SaySocketError(Connection *c, int error) {
  SayAt(c, "");
  AppendSocketError(c->why, sizeof c->why, error);
}

void Copy(const char *text, char *why, uint32_t size) {
  if (!size) return;
  why[0] = '\0';
  AppendText(why, size, text);
}

void CloseSocket(Connection *c) {
  if (c->socket != INVALID_SOCKET) LoadWinsock()->closesocket(c->socket);
  c->socket = INVALID_SOCKET;
}

NetState Failed(Connection *c) {
  CloseSocket(c);
  c->state = NetState::kFailed;
  return c->state;
}

// Starts the connect to the next address: false once every one was tried
// (the reason of the last failure stays).
bool TryNext(Connection *c) {
  const Winsock *ws = LoadWinsock();
  CloseSocket(c);
  while (c->next < c->count) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = uint16_t(c->port >> 8 | c->port << 8);
    to.sin_addr.s_addr = c->addresses[c->next++];
    c->socket = ws->socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    u_long nonBlocking = 1;
    if (c->socket == INVALID_SOCKET || ws->ioctlsocket(c->socket, FIONBIO, &nonBlocking) != 0) {
      SayAt(c, "no socket");
      CloseSocket(c);
      return false;
    }
    // A line of the call is one send and waits for its answer: holding it
    // back for the ACK of the last one only adds the far end's delayed ACK.
    BOOL noDelay = TRUE;
    ws->setsockopt(c->socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
    if (ws->connect(c->socket, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return true;
    int error = ws->WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) return true;
    SaySocketError(c, error);
    CloseSocket(c);
  }
  return false;
}

// Whether the connect in progress ended: writable once it is up, an
// exception once it failed.
NetState PollConnect(Connection *c) {
  const Winsock *ws = LoadWinsock();
  fd_set writable, failed;   // filled by hand: FD_ISSET calls into Winsock
  writable.fd_count = failed.fd_count = 1;
  writable.fd_array[0] = failed.fd_array[0] = c->socket;
  timeval now = {0, 0};
  if (ws->select(0, nullptr, &writable, &failed, &now) == SOCKET_ERROR) {
    SayAt(c, "select failed");
    return Failed(c);
  }
  if (failed.fd_count) {
    int error = 0, length = sizeof error;
    ws->getsockopt(c->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
    SaySocketError(c, error ? error : WSAECONNREFUSED);
    return TryNext(c) ? NetState::kReaching : Failed(c);
  }
  if (!writable.fd_count) return NetState::kReaching;
  c->connected = true;
  if (!c->tls) c->state = NetState::kOpen;
  return c->state;
}

NetState Step(Connection *c) {
  if (c->lookup) {
    if (!c->lookup->done) return NetState::kReaching;
    std::memcpy(c->addresses, c->lookup->addresses, sizeof c->addresses);
    c->count = c->lookup->count;
    Release(c->lookup);
    c->lookup = nullptr;
    if (!c->count) {
      SayAt(c, "no such name");
      return Failed(c);
    }
    if (!TryNext(c)) return Failed(c);
  }
  if (!c->connected && PollConnect(c) != NetState::kReaching) return c->state;
  if (!c->connected) return NetState::kReaching;
  c->state = Seen(TlsHandshake(c->tls, c->socket, c->why, sizeof c->why));
  if (c->state == NetState::kFailed) {
    c->failure = TlsFailure(c->tls);
    CloseSocket(c);
  }
  return c->state;
}

// Whether the far end closed a plain connection, or it broke; a byte that
// waits stays for Receive.
NetState PollOpen(Connection *c) {
  const Winsock *ws = LoadWinsock();
  if (c->tls) {
    c->state = Seen(TlsPump(c->tls, c->socket, c->why, sizeof c->why));
    return c->state;
  }
  char byte;
  int n = ws->recv(c->socket, &byte, 1, MSG_PEEK);
  if (n == 0) {
    c->state = NetState::kClosed;
  } else if (n == SOCKET_ERROR && ws->WSAGetLastError() != WSAEWOULDBLOCK) {
    SaySocketError(c, ws->WSAGetLastError());
    c->state = NetState::kFailed;
  }
  return c->state;
}

NetConnection Connect(const NetTarget *target, char *why, uint32_t size) {
  const Winsock *ws = LoadWinsock();
  if (!ws) {
    Copy("this Windows has no network (Winsock)", why, size);
    return kNoConnection;
  }
  Connection *c = static_cast<Connection *>(std::calloc(1, sizeof(Connection)));
  if (!c) {
    Copy("out of memory", why, size);
    return kNoConnection;
  }
  c->state = NetState::kReaching;
  c->socket = INVALID_SOCKET;
  std::strncpy(c->host, target->host, sizeof c->host - 1);
  c->port = target->port;
  if (target->tls) {
    c->tls = TlsBegin(c->host, target->fingerprint, why, size);
    if (!c->tls) {
      std::free(c);
      return kNoConnection;
    }
  }
  uint32_t numeric = ws->inet_addr(c->host);
  if (numeric != INADDR_NONE) {
    c->addresses[0] = numeric;
    c->count = 1;
    if (!TryNext(c)) Failed(c);
    return reinterpret_cast<NetConnection>(c);
  }
  Lookup *lookup = static_cast<Lookup *>(std::calloc(1, sizeof(Lookup)));
  if (lookup) {
    std::memcpy(lookup->host, c->host, sizeof lookup->host);
    lookup->holders = 2;
  }
  if (!lookup || !StartLookup(lookup)) {
    std::free(lookup);
    SayAt(c, "no thread to look the name up");
    Failed(c);
  } else {
    c->lookup = lookup;
  }
  return reinterpret_cast<NetConnection>(c);
}

NetState Poll(NetConnection handle, char *why, uint32_t size) {
  Connection *c = C(handle);
  if (c->state == NetState::kReaching) Step(c);
  if (c->state == NetState::kOpen) PollOpen(c);
  if (c->state == NetState::kFailed) Copy(c->why, why, size);
  return c->state;
}

// A send or receive that did not go: 0 when it would have waited, else -1
// with the connection failed.
int32_t NotTransferred(Connection *c, int error) {
  if (error == WSAEWOULDBLOCK) return 0;
  SaySocketError(c, error);
  c->state = NetState::kFailed;
  return -1;
}

int32_t Send(NetConnection handle, const void *data, uint32_t length) {
  Connection *c = C(handle);
  if (c->state != NetState::kOpen) return -1;
  if (c->tls) {
    int32_t taken = TlsSend(c->tls, c->socket, data, length);
    if (taken < 0) {
      SayAt(c, "the connection broke");
      c->state = NetState::kFailed;
    }
    return taken;
  }
  const Winsock *ws = LoadWinsock();
  int n = ws->send(c->socket, static_cast<const char *>(data), int(length), 0);
  if (n != SOCKET_ERROR) return n;
  return NotTransferred(c, ws->WSAGetLastError());
}

int32_t Receive(NetConnection handle, void *data, uint32_t size) {
  Connection *c = C(handle);
  if (c->state != NetState::kOpen) return -1;
  if (c->tls) {
    NetState now = Seen(TlsPump(c->tls, c->socket, c->why, sizeof c->why));
    uint32_t n = TlsTake(c->tls, data, size);
    if (n) return int32_t(n);
    c->state = now;
    return now == NetState::kOpen ? 0 : -1;
  }
  const Winsock *ws = LoadWinsock();
  int n = ws->recv(c->socket, static_cast<char *>(data), int(size), 0);
  if (n > 0) return n;
  if (n == 0) {
    c->state = NetState::kClosed;
    return -1;
  }
  return NotTransferred(c, ws->WSAGetLastError());
}

NetFailure Failure(NetConnection handle) { return C(handle)->failure; }

void Close(NetConnection handle) {
  Connection *c = C(handle);
  if (c->lookup) Release(c->lookup);
  CloseSocket(c);
  if (c->tls) TlsEnd(c->tls);
  std::free(c);
}

}   // namespace

const NetworkSeam &SystemNetwork() {
  static const NetworkSeam seam = {Connect, Poll, Send, Receive, Close, Failure};
  return seam;
}
