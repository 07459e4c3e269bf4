// The login: the login text of the line (wire/login_text.h), written once
// a second until the service answers "Login OK #" or NAKs it a fourth time.
// NAKs do not use up attempts. If the service stays silent and the modem
// connected at another speed than the host configured, the port is switched
// to the configured speed once.
#include "transmit/login.h"

#include <cstring>

#include "modem/comm.h"
#include "status/format.h"
#include "status/messages.h"
#include "status/status.h"
#include "transmit/await.h"
#include "wire/encode.h"
#include "wire/login_text.h"

static const int kRefusals = 3;   // NAKs that have the login written again

int LoginExchange(const char *line, char *key, int32_t attempts, int32_t speed, int32_t configured) {
  size_t length = std::strlen(line);
  char crc[9];
  FormatTextArgs(crc, sizeof crc, kLoginCrcFormat, Crc32(reinterpret_cast<const uint8_t *>(line), length));
  std::strcpy(key, crc);
  char text[96];
  FormatTextArgs(text, sizeof text, kLoginTextFormat, line, crc);

  int32_t left = attempts, naks = 0, started = 0, lastSet = speed;
  while (left > 0) {
    if (configured != lastSet) {
      ++started;
      if (started > 1 && left % 5 == 0) {
        StatusReport(4, 0, "%d login errors - Resetting baud rate to %ld baud.", started, configured);
        CommSetBaud(configured);
        lastSet = configured;
      }
    }
    CommWriteText(text);
    StatusReport(3, kWaitingForLoginVerification);
    Heard heard = AwaitService(100, {kLoginOk, kNak, "NO CARRIER"});
    // The fourth NAK counts as the verification: a service may NAK a login
    // it could not check and still take the card. Every block must still be
    // ACKed, so a service that really refused fails the blocks.
    if (heard == Pattern(0) || (heard == Pattern(1) && ++naks > kRefusals)) {
      StatusReport(2, kGotLoginVerification);
      return 1;
    }
    if (heard == Pattern(2)) {
      StatusReport(2, CommNetworkModem() ? kServiceClosedConnection : kGotNoCarrier);
      return 0;
    }
    if (heard == Heard::kAborted || heard == Heard::kError) return 0;
    if (heard == Heard::kTimedOut) --left;
  }
  return 0;
}
