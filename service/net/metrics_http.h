// The HTTP side of the service's metrics: a request read as it comes and
// its answer. GET (or HEAD) /metrics gets the metrics; another path 404,
// another method 405, anything that is not an HTTP/1.x request 400, and a
// head that does not end within kMostRequest bytes 431. Every answer
// closes the connection.
#pragma once
#include <cstddef>
#include <string>

#include "service/metrics.h"

namespace service {

constexpr size_t kMostRequest = 4096;   // bytes of a request's head

// The bytes to send for a request whose bytes so far are request; "" while
// its head may still be coming.
std::string HttpAnswer(const std::string &request, const ServiceMetrics &metrics);

}   // namespace service
