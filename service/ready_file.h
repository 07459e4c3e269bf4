// The ready file of korvel-line, korvel-service and its web console: where
// each listener is reached, a line each, written whole once they listen
// (again when one moves), so that a script can wait for it and read it.
// Native build only.
#pragma once
#include <string>
#include <vector>

namespace service {

// Writes the lines to path, replacing what was there in one step (a
// temporary file renamed over it): a reader never sees half of it. False
// with the system's reason in *error.
bool WriteReadyFile(const std::string &path, const std::vector<std::string> &lines, std::string *error);

}   // namespace service
