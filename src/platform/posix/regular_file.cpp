// Opening a regular file for reading; see regular_file.h.
#include "platform/posix/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int OpenRegularFd(const char *path, struct stat *info) {
  struct stat named;
  if (stat(path, &named) != 0) return -1;
  if (!S_ISREG(named.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (info) *info = opened;
  return fd;
}
