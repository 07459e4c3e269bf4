// Reading a settings file whole, bounded.
#include "service/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

namespace {

// The carriage return counts as a blank, so files with CRLF line ends read the same. Text of
// blanks alone gives "", which also keeps the subtraction below from working on npos.
std::string Trimmed(const std::string &text) {
  const char *blank = " \t\r";
  size_t first = text.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}   // namespace

bool ReadSettingLines(const std::string &path, const std::string &text, const TakeSetting &take,
                      std::map<std::string, size_t> *lines, std::string *error) {
  size_t number = 0;
  std::map<std::string, size_t> seen;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trimmed(text.substr(at, end - at));
    // A last line without a newline has end at text.size(), so at lands one past it and the loop
    // ends.
    at = end + 1;
    const std::string where = path + ":" + std::to_string(++number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    // A zero byte is refused because code that takes the value as a C string would stop there and
    // see only part of it.
    if (equals == std::string::npos || line.find('\0') != std::string::npos) {
      *error = where + "not a line \"name = value\"";
      return false;
    }
    std::string name = Trimmed(line.substr(0, equals)), value = Trimmed(line.substr(equals + 1));
    if (auto [first, fresh] = seen.emplace(name, number); !fresh) {
      *error =
          where + name + ": given twice, on lines " + std::to_string(first->second) + " and " + std::to_string(number);
      return false;
    }
    // The settings before a refused line were already handed to take, so a false answer does not
    // mean that nothing was taken.
    if (std::string why = take(name, value); !why.empty()) {
      *error = where + why;
      return false;
    }
  }
  // Filled only when every line passed; after a failure the caller's map is as it was.
  if (lines) *lines = std::move(seen);
  return true;
}

bool ReadSettingsFile(const std::string &path, size_t largest, const char *what, std::string *text, mode_t *mode,
                      std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    // Closed after the message is built, since close may change errno.
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string tooLarge = std::string(": larger than ") + what + " may be";
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > largest) {
    *error = path + (S_ISREG(st.st_mode) ? tooLarge : ": not a regular file");
    close(fd);
    return false;
  }
  if (mode) *mode = st.st_mode;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text->size() <= largest)
    text->append(buffer, static_cast<size_t>(n));
  if (n < 0)
    *error = path + ": " + std::strerror(errno);
  else if (n > 0)
    *error = path + tooLarge;
  close(fd);
  return n == 0;
}

}   // namespace service
