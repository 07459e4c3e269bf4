// File queries on Windows, and the file handle calls that printing reads the
// card with.
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstring>

// Device names such as "NUL" may come back with ordinary attributes; the
// open below sees what they are.
bool IsRegularFile(const char *path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

static uint64_t Ticks(const FILETIME &t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// FindFirstFileA, which Windows 95 has, where GetFileAttributesExA is
// Windows 98's; a path with a wildcard would name many files.
bool ReadFileStamp(const char *path, FileStamp *stamp) {
  if (path[std::strcspn(path, "*?")] != '\0') return false;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  stamp->size = (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
  stamp->marks[0] = Ticks(found.ftLastWriteTime);
  stamp->marks[1] = Ticks(found.ftCreationTime);
  stamp->marks[2] = stamp->marks[3] = 0;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  stamp->settled = Ticks(now) > stamp->marks[0] + kStampSettlesMs * 10000u;   // 100 ns ticks
  return true;
}

FILE *OpenRegularFile(const char *path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // A console, a port or a pipe is no disk file.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE *file = _fdopen(fd, "rb");
  if (!file) _close(fd);
  return file;
}

static FileHandle Win32OpenFile(const char *path) {
  OFSTRUCT state = {};
  HFILE file = OpenFile(path, &state, OF_READ | OF_SHARE_DENY_NONE);
  return file == HFILE_ERROR ? kNoFile : file;
}

static int32_t Win32Seek(FileHandle file, int32_t offset, int origin) {
  return _llseek(static_cast<HFILE>(file), offset, origin);
}

static uint32_t Win32Read(FileHandle file, void *buffer, uint32_t size) {
  return _lread(static_cast<HFILE>(file), buffer, size);
}

static void Win32Close(FileHandle file) { _lclose(static_cast<HFILE>(file)); }

const FilesSeam &SystemFiles() {
  static const FilesSeam seam = {Win32OpenFile, Win32Seek, Win32Read, Win32Close};
  return seam;
}
