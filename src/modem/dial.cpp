// Dialing and hanging up. The dialing opens the port the probe found, puts
// the modem into a known state (echo on, verbal results, results on), dials
// and waits for CONNECT, retrying with a factory reset between attempts; a
// speed on the CONNECT line becomes the port's speed. The hang-up drops
// DTR, then tries the escape and "ATH", and pulses DTR as a last resort; no
// abort cuts it short. The network modem dials without the pauses that let
// a modem's hardware settle, and its reports speak of the connection to the
// registration service.
#include "modem/dial.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/matcher.h"
#include "modem/probe.h"
#include "modem/timers.h"
#include "shared/flags.h"
#include "status/format.h"
#include "status/messages.h"
#include "status/status.h"

int32_t ConnectedFlag = 0;

static int32_t speakerMode = 1;
static const char *initialisationFormat = "ATE1V1Q0X2M%d";

static const size_t kLongestPhone = 250;

int32_t Korvel_Speaker(int32_t mode) {
  speakerMode = mode;
  return mode;
}

// No modem connects below 300 bit/s: a lower figure is a garbled line, and
// taken as the speed it would leave the block waits without a time limit.
static const long kSlowestConnect = 300;

// A pause that lets the modem's hardware settle; the network modem has
// none, and the pause would only add to the registration's time.
static void LetTheModemSettle() {
  if (!CommNetworkModem()) WaitSeconds(1);
}

static void ReportDialFailed() { StatusReport(2, CommNetworkModem() ? kCantConnect : kDialFailed); }

// The reported speed at the start of the rest of a CONNECT line, or 0.
static long ConnectSpeed(const char *rest) {
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (!std::isdigit(static_cast<unsigned char>(*rest))) return 0;
  long speed = std::strtol(rest, nullptr, 10);
  return speed >= kSlowestConnect ? speed : 0;
}

Attempt ModemDial(const char *phone, const char *porttext, int32_t *speed, int32_t attempts, int32_t timeout,
                  uint32_t options) {
  // A new call: a hang-up after a failed dialing has nothing to end.
  ConnectedFlag = 0;
  initialisationFormat = (options & KORVEL_BLIND_DIALING) ? "ATE1V1Q0X1M%d" : "ATE1V1Q0X2M%d";
  if (CommOpen(porttext, *speed, kLineParity, kLineDataBits, kLineStopBits) != 0) {
    StatusReport(3, kCantInitializeCom);
    return Attempt::kNone;
  }
  LetTheModemSettle();

  // A number that does not fit the dial command is not dialled at all.
  if (std::strlen(phone) > kLongestPhone) {
    ReportDialFailed();
    return Attempt::kNone;
  }
  char dial[kLongestPhone + 6];
  std::strcpy(dial, (options & KORVEL_PULSE_DIALING) ? "ATDP" : "ATDT");
  std::strcat(dial, phone);
  std::strcat(dial, "\r");

  for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) {
      CommWriteText("AT&F\r");
      if (ttrap(200, {"OK", "ERROR"}) == Heard::kAborted) return Attempt::kAborted;
      LetTheModemSettle();
    }
    char init[40];
    FormatTextArgs(init, sizeof init - 1, initialisationFormat, speakerMode);
    std::strcat(init, "\r");
    CommWriteText(init);
    if (ttrap(200, {"OK", "ERROR"}) == Heard::kAborted) return Attempt::kAborted;
    LetTheModemSettle();

    StatusReport(1, CommNetworkModem() ? kConnectingToService : kDialingModem);
    CommWriteText(dial);
    Heard answer = ttrap(timeout, {"CONNECT", "NO CARRIER", "BUSY", "NO DIAL TONE"});
    if (answer == Heard::kAborted) {
      // Any character abandons a dial in progress, also on a modem that
      // ignores DTR, which the hang-up after an abort cannot reach: it sees
      // no connection to end.
      CommWriteText("\r");
      return Attempt::kAborted;
    }
    if (answer == Pattern(0)) {
      ConnectedFlag = 1;
      char rest[80];
      int32_t length = 25;
      // An aborted read leaves no terminated text to take a speed from.
      if (ReadUntil(rest, &length, '\n', 100, 0) != Heard::kAborted) {
        long reported = ConnectSpeed(rest);
        if (reported != 0 && reported != *speed) {
          *speed = static_cast<int32_t>(reported);
          SetPlaceholderNumber(Placeholders.baud, reported);
          // A connection has no line speed to tell of.
          if (!CommNetworkModem()) StatusReport(3, kSwitchingSpeed);
          if (CommSetBaud(*speed) != 0) StatusReport(4, 0, "Can't change baud rate!");
        }
      }
      return AttemptNumber(attempt);
    }
    ReportDialFailed();
    CommWriteText("\r");
    ttrap(100, {"NO CARRIER"});
    LetTheModemSettle();
  }
  return Attempt::kNone;
}

// Drops DTR for a moment, the last resort of the hang-up.
static void PulseDtr() {
  CommSetDTR(0);
  WaitTicks(250);
  CommSetDTR(1);
}

// Whether the modem confirmed a hang-up with "OK" or "NO CARRIER" within
// two seconds.
static bool HangUpConfirmed() {
  Heard heard = ttrap(200, {"OK", "NO CARRIER"});
  return heard == Pattern(0) || heard == Pattern(1);
}

// "ATH" up to three times; answers whether the modem confirmed it.
static bool SendHangUp() {
  for (int i = 0; i < 3; ++i) {
    WaitTicks(250);
    StatusReport(4, 0, "Sending ATH to modem.");
    CommWriteText("ATH\r");
    if (HangUpConfirmed()) return true;
  }
  return false;
}

static Attempt HungUp(int32_t attempt) {
  StatusReport(2, kPhoneHungUp);
  ConnectedFlag = 0;
  return AttemptNumber(attempt);
}

static Attempt HangUpSequence(const char *escape) {
  if (!ConnectedFlag) {
    StatusReport(2, kNoCallToEnd);
    return AttemptNumber(1);
  }
  // Only the modem's own result line answers the DTR drop: a service's late
  // "Login OK #", before or during the wait, holds an "OK" too.
  CommDiscardInput();
  if (CommSetDTR(0) == 0) {
    Heard heard = ttrap(200, {"OK\r", "NO CARRIER"});
    if (heard == Pattern(0) || heard == Pattern(1)) {
      StatusReport(2, CommNetworkModem() ? kConnectionClosed : kDtrHungUp);
      CommSetDTR(1);
      ConnectedFlag = 0;
      return AttemptNumber(1);
    }
  }
  CommSetDTR(1);

  for (int32_t attempt = 1; attempt <= 5; ++attempt) {
    WaitSeconds(1);
    StatusReport(3, kSendingEscape);
    CommWriteText(escape);
    WaitSeconds(1);
    Heard heard = ttrap(300, {"NO CARRIER", "OK", escape});
    if (heard == Pattern(0)) {
      StatusReport(3, kGotNoCarrier);
      ConnectedFlag = 0;
      return AttemptNumber(attempt);
    }
    if (heard == Pattern(1) || heard == Pattern(2)) {
      if (heard == Pattern(1)) {
        StatusReport(3, kGotOk);
      } else {
        StatusReport(4, 0, "We got %s from the modem.", escape);
      }
      if (SendHangUp()) return HungUp(attempt);
      StatusReport(2, kPhoneNotHungUp);
      PulseDtr();
      return Attempt::kNone;
    }
    if (heard == Heard::kTimedOut) {
      StatusReport(4, 0, "Timeout waiting for NO CARRIER.");
      CommWriteText("\r");
      WaitTicks(250);
      StatusReport(4, 0, "Sending ATH to modem, 2 sec ttrap() follows.");
      CommWriteText("ATQ0E1H\r");
      if (HangUpConfirmed()) return HungUp(attempt);
    } else if (heard == Heard::kError) {
      StatusReport(4, 0, "ttrap() error.");
    } else {
      StatusReport(4, 0, "DEFAULT TTRAP");
    }
  }
  PulseDtr();
  StatusReport(2, kPhoneNotHungUp);
  return Attempt::kNone;
}

// Once begun, the hang-up runs its waits in full, whatever an abort says.
Attempt ModemHangUp(const char *escape) {
  HangUpRunning = 1;
  Attempt answer = HangUpSequence(escape);
  HangUpRunning = 0;
  return answer;
}
