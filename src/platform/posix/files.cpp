// File queries on Linux, and the file handle calls that printing reads the
// card with, over file descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/regular_file.h"

// Answers questions about a path through stat, which follows symbolic links, and opens files in
// two ways: as a stdio stream for a regular file, or as a descriptor carried in a FileHandle. The
// descriptor calls are static and reached through the table SystemFiles returns.
bool IsRegularFile(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

static uint64_t Nanoseconds(const timespec &t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

bool ReadFileStamp(const char *path, FileStamp *stamp) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->marks[0] = Nanoseconds(info.st_mtim);
  stamp->marks[1] = Nanoseconds(info.st_ctim);
  stamp->marks[2] = static_cast<uint64_t>(info.st_ino);
  stamp->marks[3] = static_cast<uint64_t>(info.st_dev);
  timespec now;
  // A write soon after this one could leave the same modification time, so the stamp is settled
  // only once that time lies more than kStampSettlesMs back; a failed clock read leaves it
  // unsettled.
  stamp->settled =
      clock_gettime(CLOCK_REALTIME, &now) == 0 && Nanoseconds(now) > stamp->marks[0] + kStampSettlesMs * 1000000u;
  return true;
}

FILE *OpenRegularFile(const char *path) {
  int fd = OpenRegularFd(path);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "rb");
  // fdopen takes over fd only when it succeeds, so on failure it is closed here.
  if (!file) close(fd);
  return file;
}

static FileHandle PosixOpenFile(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kNoFile : fd;
}

static int32_t PosixSeek(FileHandle file, int32_t offset, int origin) {
  off_t at = lseek(static_cast<int>(file), offset, origin);
  // A position past INT32_MAX answers -1, although lseek has already moved there.
  return at < 0 || at > INT32_MAX ? -1 : static_cast<int32_t>(at);
}

// Reads until size or the end, as _lread does.
static uint32_t PosixRead(FileHandle file, void *buffer, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = read(static_cast<int>(file), static_cast<char *>(buffer) + done, size - done);
    if (n < 0) return UINT32_MAX;   // HFILE_ERROR
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

static void PosixClose(FileHandle file) { close(static_cast<int>(file)); }

const FilesSeam &SystemFiles() {
  static const FilesSeam seam = {PosixOpenFile, PosixSeek, PosixRead, PosixClose};
  return seam;
}
