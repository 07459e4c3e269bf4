// Sleeping on a connection on Linux: poll on its socket, for what the
// connection waits for (to connect, to send, to receive).
#include "platform/network_wait.h"

#include <poll.h>

#include "platform/posix/network_descriptor.h"

// A connection without a socket yet (its name being looked up) or of
// another backend cannot be waited on.
int AwaitConnection(NetConnection connection, uint32_t ms) {
  pollfd news = {-1, 0, 0};
  news.fd = NetDescriptor(connection, &news.events);
  if (news.fd < 0) return 0;
  poll(&news, 1, static_cast<int>(ms));
  return 1;
}
