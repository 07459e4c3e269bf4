// A small file of settings or secrets (a config file, the web console's
// users), read whole: a regular file only, opened without waiting (a FIFO
// named there must not hang a reload), of at most a given size. Native
// build only.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace service {

// The file's bytes into *text and its mode into *mode (when not nullptr);
// false with *error naming the file and what is wrong ("larger than WHAT
// may be", what being "a config file" or the like).
bool ReadSettingsFile(const std::string &path, size_t largest, const char *what, std::string *text, mode_t *mode,
                      std::string *error);

// What a program makes of one setting: "" when taken, else why not, as the
// rest of its line's error ("NAME: a wrong value").
using TakeSetting = std::function<std::string(const std::string &name, const std::string &value)>;

// Each line "name = value" of a settings file's text handed to take, in
// order, blanks around both trimmed; empty lines and lines that start with #
// are skipped. A name given twice is refused with both its lines: one line
// would silently undo the other. False at the first line that is wrong, with
// *error "PATH:LINE: why"; *lines (when not nullptr) gets each name's line.
bool ReadSettingLines(const std::string &path, const std::string &text, const TakeSetting &take,
                      std::map<std::string, size_t> *lines, std::string *error);

}   // namespace service
