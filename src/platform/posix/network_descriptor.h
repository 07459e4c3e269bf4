// The socket under a connection of the Linux network backend, for a native
// tool's loop that sleeps in poll until a connection has news rather than
// looking at it on a timer. The portable seam has no such thing: the
// library's waits look at their connection on every pass anyway.
#pragma once
#include "platform/network.h"

// The connection's socket and what to poll it for (POLLOUT while it
// connects; once connected POLLIN, with POLLOUT while sealed bytes wait); -1
// while it has none (its name is still being looked up, it failed, or it is
// no connection of this backend).
int NetDescriptor(NetConnection connection, short *events);
