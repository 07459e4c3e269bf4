// The network seam: connections to a registration service across the
// network, plain TCP or TLS, for the network modem. Nothing here blocks: a
// connection is started, then looked at on every pass of the library's
// waits until it is open or has failed, so the host's messages keep flowing
// while a name is looked up, each of its addresses is tried in turn and the
// TLS handshake runs.
#pragma once
#include <cstdint>

#include "platform/net_failure.h"

using NetConnection = intptr_t;
constexpr NetConnection kNoConnection = -1;

enum class NetState {
  kReaching,   // looking up the name, connecting or shaking hands
  kOpen,       // bytes may flow
  kFailed,     // never opened, or broke: the reason says why
  kClosed,     // the far end closed an open connection
};

constexpr uint32_t kFingerprintSize = 32;   // SHA-256

struct NetTarget {
  const char *host;
  uint16_t port;
  bool tls;   // TLS 1.2 or later, the service's certificate verified
  // With tls: the SHA-256 of the certificate the service must present, in
  // place of the system's trusted roots and the host name; null for those.
  const uint8_t *fingerprint;
};

struct NetworkSeam {
  // Starts reaching target. kNoConnection when it cannot even start (this
  // system has no network or no TLS): why then says so.
  NetConnection (*Connect)(const NetTarget *target, char *why, uint32_t size);
  // How the connection stands now; for kFailed the reason goes into why.
  NetState (*Poll)(NetConnection, char *why, uint32_t size);
  // Takes up to length bytes to send: answers how many it took, 0 when it
  // can take none now, -1 when the connection is not open.
  int32_t (*Send)(NetConnection, const void *data, uint32_t length);
  // Up to size bytes that have arrived: 0 when none have, -1 when the
  // connection is not open (closed by the far end, or failed).
  int32_t (*Receive)(NetConnection, void *data, uint32_t size);
  // Ends the connection at once, one still being reached too.
  void (*Close)(NetConnection);
  // Why a connection that Poll found kFailed failed.
  NetFailure (*Failure)(NetConnection);
};

const NetworkSeam &Network();
void UseNetwork(const NetworkSeam *seam);
const NetworkSeam &SystemNetwork();
