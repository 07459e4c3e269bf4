// The card file as the file system has it. Only a regular disk file is a
// card: a folder, a FIFO or a device would block the open or never end.
#pragma once
#include <cstdio>

// Whether path names a regular file: its attributes only, nothing is read.
bool IsRegularFile(const char *path);

// The file opened for binary reading, or null when it does not open or is
// not a regular disk file. The open never waits for a writer or a device.
FILE *OpenRegularFile(const char *path);
