// Answers a scrape. Only the request line matters: the headers are read
// past, a body is never awaited, and the answer says how long it is and
// that the connection ends with it, which HTTP/1.0 and 1.1 clients take
// alike.
#include "service/net/metrics_http.h"

namespace service {

namespace {

constexpr char kMetricsType[] = "text/plain; version=0.0.4";

std::string Answer(const char *status, const char *type, const std::string &body, bool withBody,
                   const char *extra = "") {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" +
         (withBody ? body : std::string());
}

std::string Refused(const char *status, const char *extra = "") {
  return Answer(status, "text/plain", std::string(status + 4) + "\n", true, extra);
}

}   // namespace

std::string HttpAnswer(const std::string &request, const ServiceMetrics &metrics) {
  size_t head = request.find("\r\n\r\n");
  if (head == std::string::npos) head = request.find("\n\n");
  if (head == std::string::npos || head >= kMostRequest)
    return request.size() >= kMostRequest ? Refused("431 Request Header Fields Too Large") : std::string();

  // "METHOD TARGET HTTP/1.x", one blank between each.
  std::string line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t first = line.find(' '), second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || first == 0) return Refused("400 Bad Request");
  std::string method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
              version = line.substr(second + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return Refused("400 Bad Request");
  if (target != "/metrics" && target.compare(0, 9, "/metrics?") != 0) return Refused("404 Not Found");
  if (method != "GET" && method != "HEAD") return Refused("405 Method Not Allowed", "Allow: GET, HEAD\r\n");
  return Answer("200 OK", kMetricsType, MetricsText(metrics), method == "GET");
}

}   // namespace service
