// Winsock, loaded when the first connection is asked for: ws2_32.dll, or
// wsock32.dll on a Windows 95 without Winsock 2. The library's import table
// names neither, so it loads where there is no network at all.
#pragma once
#include <winsock2.h>

#include <cstdint>

struct Winsock {
  decltype(&::socket) socket;
  decltype(&::ioctlsocket) ioctlsocket;
  decltype(&::connect) connect;
  decltype(&::select) select;
  decltype(&::send) send;
  decltype(&::recv) recv;
  decltype(&::closesocket) closesocket;
  decltype(&::getsockopt) getsockopt;
  decltype(&::setsockopt) setsockopt;
  decltype(&::gethostbyname) gethostbyname;
  decltype(&::inet_addr) inet_addr;
  decltype(&::WSAGetLastError) WSAGetLastError;
};

// The calls, Winsock started once; null when this Windows has none.
const Winsock *LoadWinsock();

// Short texts for the reasons of failure, appended within size.
void AppendText(char *why, uint32_t size, const char *text);
void AppendNumber(char *why, uint32_t size, uint32_t n, bool hex = false);
// A Winsock error as words: "refused", "timed out", ...
void AppendSocketError(char *why, uint32_t size, int error);
