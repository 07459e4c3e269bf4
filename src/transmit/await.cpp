// The wait for the service's answer, shared by the login and the block
// sender, with the debugging texts of a wait that heard no answer.
#include "transmit/await.h"

#include "status/status.h"

Heard AwaitService(int32_t timeout, std::initializer_list<const char *> answers) {
  Heard heard = ttrap(timeout, answers);
  if (heard == Heard::kTimedOut) StatusReport(4, 0, "we timed out!");
  if (heard == Heard::kError) StatusReport(4, 0, "a ttrap error occurred!");
  return heard;
}
