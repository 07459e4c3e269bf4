// The modem probe. It opens the ports from the given one up to COM4 and, on
// each, tries the speeds of its list from the given speed down, sending
// "ATE1V1Q0" until a modem answers "OK". It keeps "$P" and "$B" current and
// leaves the port closed in every case; the dialing opens it again.
#include "modem/probe.h"

#include <initializer_list>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/matcher.h"
#include "shared/flags.h"
#include "status/messages.h"
#include "status/status.h"

static const int32_t kSpeeds[] = {38400, 19200, 9600, 2400, 1200, 0};
static const char kProbeCommand[] = "ATE1V1Q0\r";
static const int kTriesPerSpeed = 2;

bool KnownSpeed(int32_t speed) {
  for (int32_t s : {1200, 2400, 4800, 9600, 19200, 38400})
    if (speed == s) return true;
  return false;
}

Answered ModemProbePort(int32_t port, int32_t *speed, int32_t timeout) {
  // The list has no 4800: a search from there goes on with the next lower speed.
  int32_t start = CommMapBaud(*speed);
  int place = 0;
  while (kSpeeds[place] != 0 && kSpeeds[place] > start) ++place;

  char portText[12];
  SetPlaceholderNumber(portText, port);
  if (CommOpen(portText, kSpeeds[place], kLineParity, kLineDataBits, kLineStopBits) != 0) {
    StatusReport(3, kCantInitializeCom);
    CommClose();
    return Answered::kNo;
  }
  if (timeout == 0) timeout = 100;
  for (; kSpeeds[place] != 0; ++place) {
    int32_t s = kSpeeds[place];
    SetPlaceholderNumber(Placeholders.baud, s);
    StatusReport(2, CommNetworkModem() ? kLookingForService : kLookingForModem);
    if (CommReconfigure(s, kLineParity, kLineDataBits, kLineStopBits) != 0) {
      StatusReport(3, kCantResetCom);
      CommClose();
      return Answered::kNo;
    }
    Answered answer = SendExpect(kProbeCommand, "OK", timeout, kTriesPerSpeed);
    if (answer == Answered::kYes) {
      SetPlaceholderNumber(Placeholders.baud, s);
      *speed = s;
    }
    if (answer != Answered::kNo) {
      CommClose();
      return answer;
    }
  }
  CommClose();
  return Answered::kNo;
}

int ModemProbe(int32_t port, int32_t *speed, int32_t /*options*/) {
  for (int32_t p = port; p <= 4; ++p) {
    SetPlaceholderNumber(Placeholders.port, p);
    Answered answer = ModemProbePort(p, speed, 100);
    StatusReport(4, 0, "Finished search on COM%d", p);
    if (answer == Answered::kYes) return p;
    if (answer == Answered::kAborted) return 0;
  }
  return 0;
}

int32_t Korvel_FindModem(int32_t *port, int32_t *baud, int32_t options) {
  // During a transmission the search would open ports under its handle.
  if (BusyFlag.load()) return 0;
  if (*port < 1 || *port > 4) return 0;
  if (!KnownSpeed(*baud)) *baud = kDefaultSpeed;
  *port = ModemProbe(*port, baud, options);
  return *port != 0 ? 1 : 0;
}
