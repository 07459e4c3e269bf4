// Opening a file for reading only when it is a regular disk file, so that
// a name that leads to a device, a FIFO or a folder is refused without
// waiting and without touching what is behind it.
#pragma once
#include <sys/stat.h>

// A descriptor open for reading on path, or -1 with errno (ENOENT when
// nothing is there, EINVAL when it is no regular file). The name is looked
// at before the open, so that a device node is never opened, and the open
// file again; the open is non-blocking, so that a FIFO put there meanwhile
// does not hold it (on a regular file the flag changes nothing). info, when
// given, gets the open file's attributes.
int OpenRegularFd(const char *path, struct stat *info = nullptr);
