// The caller's side of a call, speaking as the library does: the login
// text, then the card block by block, each sent again after a NAK. For the
// service's tests and for load runs over a socket of its own, and for
// `korvel-service call` over the network seam, plain or TLS, whose
// connection opens only once the service's certificate passed. Native
// build only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/network.h"

namespace service {

// The texts of a registration: the login text, then every block of the card
// cut and encoded as the library does (an end block after a full last one).
std::vector<std::string> CallTexts(const std::string &customer, const std::string &card, int blocksize = 128,
                                   int packing = 1);

// A connected socket to host:port, or -1.
int DialService(const std::string &host, uint16_t port);

// Places a call with texts and answers 0 once every one was taken, 1 when
// the service was busy, or -1 with the reason in *why. Each text is tried up
// to five times; waitMs bounds the wait for each answer.
int PlaceCall(const std::string &host, uint16_t port, const std::vector<std::string> &texts, uint32_t waitMs,
              std::string *why);
// The same through the network seam to target, TCP or TLS; waitMs also
// bounds reaching it. A service that fails the check of its certificate is
// a failed call that sent nothing.
int PlaceCall(const NetTarget &target, const std::vector<std::string> &texts, uint32_t waitMs, std::string *why);

}   // namespace service
