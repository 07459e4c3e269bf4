// File queries on Windows.
#include <windows.h>

#include "platform/files.h"

bool FileExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
