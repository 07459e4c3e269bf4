// Tells systemd how the service is doing, as sd_notify does, without
// libsystemd: a datagram to the AF_UNIX socket that $NOTIFY_SOCKET names (a
// path, or "@name" for one in the abstract namespace). Without it, nothing.
#pragma once
#include <string>

// Sends state ("READY=1", "STOPPING=1", ...); a socket that is not there
// only misses it.
void Notify(const std::string &state);

// "RELOADING=1" with the time of the monotonic clock, as systemd wants it
// for a reload it did not start itself.
std::string ReloadingState();
