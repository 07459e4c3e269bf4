// Where the Linux inventory reads the machine: every /proc, /sys, /dev and
// mount-table path is taken under the folder named by KORVEL_SYSROOT (the
// real root when it is not set or empty), so that a test can put a fixture
// tree in the machine's place. Only regular files are read and folders
// listed; no device node is ever opened.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// path (absolute, such as "/proc/cpuinfo") under the root.
std::string SysPath(const std::string &path);

// The whole regular file, up to 1 MiB; false when it is missing, not a
// regular file or unreadable.
bool ReadSysFile(const std::string &path, std::string *out);

// The first line of an attribute file without its blanks; empty when missing.
std::string SysAttribute(const std::string &path);

bool SysExists(const std::string &path);

// The entries of a folder, "." and ".." left out, in natural order
// (ttyS2 before ttyS10); empty when it is missing.
std::vector<std::string> ListSysFolder(const std::string &path);

// The last component of a symbolic link's target; empty when path is no link.
std::string SysLinkName(const std::string &path);

// A decimal or 0x-hexadecimal number at the start of text (as sysfs writes
// them); fallback when there is none.
int64_t SysNumber(const std::string &text, int64_t fallback);

bool StartsWith(const std::string &text, const char *prefix);
