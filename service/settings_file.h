// A small file of settings or secrets (a config file, the web console's
// users), read whole: a regular file only, opened without waiting (a FIFO
// named there must not hang a reload), of at most a given size. Native
// build only.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace service {

// The file's bytes into *text and its mode into *mode (when not nullptr);
// false with *error naming the file and what is wrong ("larger than WHAT
// may be", what being "a config file" or the like).
bool ReadSettingsFile(const std::string &path, size_t largest, const char *what, std::string *text, mode_t *mode,
                      std::string *error);

}   // namespace service
