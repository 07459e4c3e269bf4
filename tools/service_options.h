// What korvel-line and korvel-service read alike from their command lines:
// numbers within a range, and the --nak-block pairs of the service's faults.
#pragma once
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <string>

// A whole decimal number from low to high.
inline bool Number(const char *text, long low, long high, long *value) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  if (!*text || *end || errno || n < low || n > high) return false;
  *value = n;
  return true;
}

// "BLOCK:COUNT": block BLOCK is NAKed COUNT times.
inline bool ParseNakBlock(const char *text, std::map<int, int> *naks) {
  std::string pair = text;
  size_t colon = pair.find(':');
  long block, count;
  if (colon == std::string::npos || !Number(pair.substr(0, colon).c_str(), 1, INT_MAX, &block) ||
      !Number(pair.substr(colon + 1).c_str(), 0, INT_MAX, &count))
    return false;
  (*naks)[static_cast<int>(block)] = static_cast<int>(count);
  return true;
}
