// The run's log on stderr, with --log: each line stamped with the UTC time
// and the port's label, showing the modem's commands and states, the dials
// and the service's verdicts, with the reason of each refusal, as they
// happen.
#pragma once
#include "tools/korvel-line/run_line.h"

// Starts the log, which is written only when on.
void StartLog(bool on);

__attribute__((format(printf, 2, 3))) void Log(const Line &line, const char *format, ...);

// Shows what the modem did since last time.
void LogProgress(Line &line);

// Shows a line the service heard, with its verdict and answer.
void LogHeard(const Line &line, const service::CallRecord &call, const service::Exchange &ex);
