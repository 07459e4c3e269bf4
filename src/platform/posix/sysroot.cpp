// Reading the machine's files under the inventory's root folder; see sysroot.h.
#include "platform/posix/sysroot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/posix/regular_file.h"

namespace {

constexpr size_t kMaxFile = 1 << 20;

// Names compare by their text and then by their trailing number, so that
// port and disk numbers come in counting order.
bool NaturalLess(const std::string &a, const std::string &b) {
  auto textLength = [](const std::string &s) {
    size_t n = s.size();
    while (n > 0 && std::isdigit(static_cast<unsigned char>(s[n - 1]))) --n;
    return n;
  };
  size_t ta = textLength(a), tb = textLength(b);
  int text = a.compare(0, ta, b, 0, tb);
  if (text != 0) return text < 0;
  // With equal text, "ttyS2" and "ttyS10" compare as 2 and 10; a name without digits counts as 0.
  unsigned long long na = std::strtoull(a.c_str() + ta, nullptr, 10);
  unsigned long long nb = std::strtoull(b.c_str() + tb, nullptr, 10);
  // Equal numbers, as in "port1" and "port01", fall back to the plain comparison, so only
  // identical names tie and the sorted order is fixed.
  return na != nb ? na < nb : a < b;
}

}   // namespace

std::string SysPath(const std::string &path) {
  const char *root = std::getenv("KORVEL_SYSROOT");
  // Trailing slashes go because path brings its own: "/tmp/fixture/" gives
  // "/tmp/fixture/proc/cpuinfo", and a root of "/" becomes empty.
  std::string base = root && *root ? root : "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

bool ReadSysFile(const std::string &path, std::string *out) {
  int fd = OpenRegularFd(SysPath(path).c_str());
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  ssize_t n = 0;
  while (out->size() < kMaxFile && (n = read(fd, chunk, sizeof chunk)) > 0) out->append(chunk, n);
  close(fd);
  if (out->size() > kMaxFile) out->resize(kMaxFile);
  return n >= 0;
}

std::string SysAttribute(const std::string &path) {
  std::string text;
  if (!ReadSysFile(path, &text)) return "";
  text = text.substr(0, text.find('\n'));
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

bool SysExists(const std::string &path) {
  struct stat info;
  return stat(SysPath(path).c_str(), &info) == 0;
}

std::vector<std::string> ListSysFolder(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(SysPath(path).c_str());
  if (!dir) return names;
  while (dirent *entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(dir);
  // readdir promises no order, and callers that take the first card or monitor rely on this sort
  // for a stable answer.
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::string SysLinkName(const std::string &path) {
  char target[4096];
  ssize_t n = readlink(SysPath(path).c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  // readlink writes no terminator, so the length comes from n. A target without a slash is kept
  // whole, since npos + 1 wraps to 0.
  std::string text(target, n);
  return text.substr(text.find_last_of('/') + 1);
}

int64_t SysNumber(const std::string &text, int64_t fallback) {
  const char *start = text.c_str();
  char *end;
  bool hex = StartsWith(text, "0x") || StartsWith(text, "0X");
  // The base is given outright because base 0 would read "010" as octal 8 instead of 10.
  long long value = std::strtoll(start, &end, hex ? 16 : 10);
  return end == start ? fallback : value;
}

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}
