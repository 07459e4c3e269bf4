// The modem's phone book: which numbers are busy or silent, which one is the
// service in this process, and which lead across the network.
#pragma once
#include <functional>
#include <string>

#include "tools/korvel-line/options.h"
#include "tools/korvel-line/run_line.h"

// Fills the line's phone book from the options, the service in the process
// being the line's own. callEnded is told when a call across the network
// has ended.
void FillPhoneBook(Line &line, const LineOptions &options, std::function<void()> callEnded);
