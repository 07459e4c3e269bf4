// The card file as the file system has it. Only a regular disk file is a
// card: a folder, a FIFO or a device would block the open or never end.
// Printing reads it through the seam's handle calls, which answer as the
// Win32 calls of the same names do.
#pragma once
#include <cstdint>
#include <cstdio>

// Whether path names a regular file: its attributes only, nothing is read.
bool IsRegularFile(const char *path);

// The file opened for binary reading, or null when it does not open or is
// not a regular disk file. The open never waits for a writer or a device.
FILE *OpenRegularFile(const char *path);

// What tells one version of a file from another: its size and what the
// system keeps of its writing (the times, natively also its inode), for a
// reader that keeps what it parsed until the file changes. A write stamps
// the time in steps (milliseconds natively, two seconds on FAT), so a file
// written within the last step may be written again without a new stamp:
// only a settled one, written longer ago, tells every later write.
struct FileStamp {
  uint64_t size = 0;
  uint64_t marks[4] = {};
  bool settled = false;
  bool operator==(const FileStamp &) const = default;
};
// Longer than any step of the file systems' write times.
inline constexpr uint64_t kStampSettlesMs = 2000;
// False when the file has no stamp to read (it does not exist, or the path
// is not one file).
bool ReadFileStamp(const char *path, FileStamp *stamp);

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;   // HFILE_ERROR

struct FilesSeam {
  FileHandle (*OpenFile)(const char *path);                    // read access, share-deny-none
  int32_t (*Seek)(FileHandle, int32_t offset, int origin);     // _llseek: the new position, -1 on failure
  uint32_t (*Read)(FileHandle, void *buffer, uint32_t size);   // _lread: 0xFFFFFFFF on failure
  void (*Close)(FileHandle);
};

const FilesSeam &Files();
void UseFiles(const FilesSeam *seam);
const FilesSeam &SystemFiles();
