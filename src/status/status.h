// The status reporter: every report of a transmission goes through
// StatusReport, which drops it above the verbosity, hands message numbers to
// the host's callback in message-code mode, and otherwise delivers the text
// to the callback or to the status window.
#pragma once
#include <cstdint>

#include "korvel.h"

void StatusBegin(void *parent, int32_t verbosity, StatusCallback callback);
void StatusEnd();

// level 1 to 4; id the message number, 0 for debugging texts (level 4, with a
// format and its values) and for the heartbeat. Answers 0 when delivered,
// 1 when dropped.
int StatusReport(int32_t level, int32_t id, const char *format = nullptr, ...);

// Message-code mode: deliver numbers instead of texts. Set by Korvel_InfoCodes.
extern int32_t MessageCodeFlag;
