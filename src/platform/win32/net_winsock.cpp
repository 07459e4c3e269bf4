// Winsock loaded at run time, every call through GetProcAddress, and the
// words for its errors.
#include "platform/win32/net_winsock.h"

#include <windows.h>

#include <cstring>

namespace {

// Looks up the Winsock functions by name in whichever DLL loads and keeps them in one table,
// calls, which LoadWinsock hands out by address. The table counts only once loaded is 1, so
// callers go through LoadWinsock and test for null before the first use. The Append functions
// build failure texts in a buffer of the caller's, each one adding to the string already there.
Winsock calls;
int loaded;   // 0 not tried, 1 loaded, -1 missing

template <typename F>
bool Find(HMODULE dll, const char *name, F *f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
  return *f != nullptr;
}

bool Load(const char *name, WORD version) {
  HMODULE dll = LoadLibraryA(name);
  if (!dll) return false;
  decltype(&::WSAStartup) startup;
  WSADATA data;
  bool ok = Find(dll, "WSAStartup", &startup) && Find(dll, "socket", &calls.socket) &&
            Find(dll, "ioctlsocket", &calls.ioctlsocket) && Find(dll, "connect", &calls.connect) &&
            Find(dll, "select", &calls.select) && Find(dll, "send", &calls.send) && Find(dll, "recv", &calls.recv) &&
            Find(dll, "closesocket", &calls.closesocket) && Find(dll, "getsockopt", &calls.getsockopt) &&
            Find(dll, "setsockopt", &calls.setsockopt) && Find(dll, "gethostbyname", &calls.gethostbyname) &&
            Find(dll, "inet_addr", &calls.inet_addr) && Find(dll, "WSAGetLastError", &calls.WSAGetLastError) &&
            startup(version, &data) == 0;
  if (!ok) FreeLibrary(dll);
  return ok;
}

}   // namespace

const Winsock *LoadWinsock() {
  // Started once and kept for the life of the process: a lookup thread may
  // still be inside it when its connection is gone.
  if (!loaded) loaded = Load("ws2_32.dll", MAKEWORD(2, 2)) || Load("wsock32.dll", MAKEWORD(1, 1)) ? 1 : -1;
  return loaded > 0 ? &calls : nullptr;
}

void AppendText(char *why, uint32_t size, const char *text) {
  if (!size) return;
  // why must already hold a terminated string. With size 8, "abc" and "defghij" give "abcdefg":
  // the last byte is kept for the terminator.
  size_t used = std::strlen(why);
  while (*text && used + 1 < size) why[used++] = *text++;
  why[used] = '\0';
}

void AppendNumber(char *why, uint32_t size, uint32_t n, bool hex) {
  // Ten digits for 4294967295 and a terminator fit. Digits are written from the right, so 443
  // starts at index 8.
  char digits[12];
  int at = sizeof digits - 1;
  digits[at] = '\0';
  uint32_t base = hex ? 16 : 10;
  do {
    digits[--at] = "0123456789ABCDEF"[n % base];
    n /= base;
  } while (n);
  if (hex) AppendText(why, size, "0x");
  AppendText(why, size, digits + at);
}

void AppendSocketError(char *why, uint32_t size, int error) {
  switch (error) {
    case WSAECONNREFUSED: AppendText(why, size, "refused"); return;
    case WSAETIMEDOUT: AppendText(why, size, "timed out"); return;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: AppendText(why, size, "unreachable"); return;
    case WSAECONNRESET:
    case WSAECONNABORTED: AppendText(why, size, "connection reset"); return;
    default: AppendText(why, size, "network error "); AppendNumber(why, size, uint32_t(error));
  }
}
