// Sleeping on a connection of the network seam, for the network modem's
// wait on the line: where the platform can wait on the connection's socket,
// the wait ends when it has news rather than at the next look of a timer.
#pragma once
#include <cstdint>

#include "platform/network.h"

// Sleeps until the connection has news or ms pass; 0, at once, when it
// cannot be waited on.
int AwaitConnection(NetConnection connection, uint32_t ms);
