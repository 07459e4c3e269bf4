// Reading a settings file whole, bounded.
#include "service/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace service {

bool ReadSettingsFile(const std::string &path, size_t largest, const char *what, std::string *text, mode_t *mode,
                      std::string *error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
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
