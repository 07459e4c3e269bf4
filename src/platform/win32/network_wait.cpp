// Sleeping on a connection on Windows: not done. The Windows clock never
// hands a wait to the line, whose port is not overlapped; it looks at the
// line, the network modem's too, in steps.
#include "platform/network_wait.h"

int AwaitConnection(NetConnection, uint32_t) { return 0; }
