// The file-existence query for the card file: its existence and attributes,
// nothing is read.
#pragma once

bool FileExists(const char *path);
