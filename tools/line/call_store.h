// The store of the service in the process: every call that ended on a line
// is saved there as it ends, and told of on the log and on stdout.
#pragma once
#include <string>

#include "line.h"

// Opens the store at path; false after telling why. quiet: nothing on stdout.
bool OpenCallStore(const std::string &path, bool quiet);
void CloseCallStore();

// Saves the call, then tells of it; a call that could not be saved is
// told on stderr.
void StoreCall(const Line &line, const sim::CallRecord &call);
