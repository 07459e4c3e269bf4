// Connections across the network on Linux: not yet built, so every
// connection fails to start.
#include <cstring>

#include "platform/network.h"

namespace {

NetConnection Connect(const NetTarget *, char *why, uint32_t size) {
  static const char kWhy[] = "no network support";
  if (size) {
    std::strncpy(why, kWhy, size - 1);
    why[size - 1] = '\0';
  }
  return kNoConnection;
}
NetState Poll(NetConnection, char *, uint32_t) { return NetState::kFailed; }
int32_t Send(NetConnection, const void *, uint32_t) { return -1; }
int32_t Receive(NetConnection, void *, uint32_t) { return -1; }
void Close(NetConnection) {}

}  // namespace

const NetworkSeam &SystemNetwork() {
  static const NetworkSeam seam = {Connect, Poll, Send, Receive, Close};
  return seam;
}
