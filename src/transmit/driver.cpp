// The transmission driver: one whole registration inside one call of the
// host. It normalises the arguments, opens the status reporter, finds the
// modem, dials, logs in, sends the card and hangs up, reporting each stage
// and looking for the host's abort between stages; every way out from the
// file check on goes through TransmitCleanup.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "korvel.h"
#include "modem/comm.h"
#include "modem/dial.h"
#include "modem/matcher.h"
#include "modem/probe.h"
#include "modem/timers.h"
#include "platform/files.h"
#include "shared/flags.h"
#include "shared/memalloc.h"
#include "status/format.h"
#include "status/messages.h"
#include "status/status.h"
#include "transmit/login.h"
#include "transmit/sender.h"
#include "wire/login_text.h"
#include "wire/protocol.h"

static const char kEscape[] = "+++";
// The version the login line tells the service. It is part of what the
// service hears, so it stays this text whatever the package's version.
static const char kLibraryVersion[] = "1.6";
static const int32_t kLoginAttempts = 20;
static const int32_t kTriesPerBlock = 3;
static const int32_t kPacking = 1;
// A baud of 0 searches from the fastest speed and keeps the speed found.
static const int32_t kFastest = 38400;
// The longest dial wait in seconds, about 24.8 days: the wait goes on in
// hundredths and then in milliseconds, which must fit 32 bits. A negative
// wait ends at once.
static const int32_t kLongestDialWait = INT32_MAX / 1000;

static char *keyBuffer = nullptr;
static char *portText = nullptr;
static char *loginLine = nullptr;
static char customerCode[15] = "";

// The arguments of Korvel_Transmit that the stages take, normalised.
struct Settings {
  int32_t verbosity, port, baud, protocol, blocksize, dialwait;
  bool searchAll;   // baud 0: search from the fastest speed
};

static Settings Normalise(int32_t verbosity, int32_t port, int32_t baud, int32_t protocol, int32_t blocksize,
                          int32_t dialwait) {
  Settings s;
  s.protocol = protocol < 2 || protocol > 13 ? 2 : protocol;
  s.verbosity = std::clamp<int32_t>(verbosity, KORVEL_SILENT, KORVEL_DEBUG);
  s.blocksize = std::clamp<int32_t>(blocksize, 128, 2048);
  s.port = port < 1 || port > 4 ? 1 : port;
  s.dialwait = std::clamp(dialwait, -kLongestDialWait, kLongestDialWait);
  s.searchAll = baud == 0;
  s.baud = s.searchAll ? kFastest : KnownSpeed(baud) ? baud : kDefaultSpeed;
  return s;
}

static void ReleaseBuffers() {
  MemFree(keyBuffer);
  MemFree(portText);
  MemFree(loginLine);
  keyBuffer = portText = loginLine = nullptr;
}

// The key buffer, the port text and the login line, in this order; false,
// with none of them held, when one cannot be had.
static bool ObtainBuffers() {
  keyBuffer = static_cast<char *>(MemAlloc(12));
  portText = keyBuffer ? static_cast<char *>(MemAlloc(2)) : nullptr;
  loginLine = portText ? static_cast<char *>(MemAlloc(80)) : nullptr;
  if (!loginLine) {
    ReleaseBuffers();
    return false;
  }
  keyBuffer[0] = portText[0] = loginLine[0] = '\0';
  return true;
}

static int32_t TransmitCleanup(int32_t result) {
  ReleaseBuffers();
  MatcherBuffersFree();
  TimerResetAll();
  StatusEnd();
  BusyFlag = 0;
  AbortRequested = 0;
  AbortInEffect = 0;
  return result;
}

// Answers whether the phone is hung up.
static bool HangUpAndClose() {
  bool hungUp = ModemHangUp(kEscape) != Attempt::kNone;
  CommClose();
  return hungUp;
}

// Answers whether the host asked for an abort; then reports it, lets the
// waits of the hang-up run in full, and hangs up when the line is open.
static bool AbortCheck(bool withLine) {
  if (!AbortRequested.load()) return false;
  StatusReport(1, kAbortingRegistration);
  AbortInEffect = 0;
  if (withLine) HangUpAndClose();
  return true;
}

static void BuildCustomerCode(const char *customer) {
  std::strcpy(customerCode, kClientCode);
  StatusReport(4, 0, "Customer code = %s", customerCode);
  if (customer[0] == '\0') {
    std::strcat(customerCode, "NO_ID");
    return;
  }
  std::strncat(customerCode, customer, 11);
  // The customer part ends at its first blank.
  if (char *blank = std::strchr(customerCode + 3, ' ')) *blank = '\0';
}

// Every placeholder but "$P", which the modem search sets for each port.
static void SetPlaceholders(const char *phone, const char *file, int32_t speed) {
  SetPlaceholder(Placeholders.phone, phone);
  SetPlaceholderNumber(Placeholders.baud, speed);
  SetPlaceholder(Placeholders.file, file, 100);
  SetPlaceholder(Placeholders.line, "");
  SetPlaceholder(Placeholders.size, "");
  SetPlaceholder(Placeholders.acks, "0");
  SetPlaceholder(Placeholders.naks, "0");
  SetPlaceholder(Placeholders.logon, customerCode, 50);
  SetPlaceholder(Placeholders.password, "");
}

// Protocols 10 to 13, which the service may one day take.
static const MessageId kUnsupported[] = {kAsciiUnsupported, kZmodemUnsupported, kExt1Unsupported, kExt2Unsupported};

// Whatever protocol the host asked for, the card goes with the block
// protocol; the number reaches the service only in the login line.
static void ReportProtocol(int32_t protocol) {
  StatusReport(1, kTransmittingRegistration);
  if (protocol >= 3 && protocol <= 9) {
    StatusReport(3, kUnsupportedProtocol);
  } else if (protocol >= 10) {
    StatusReport(3, kUnsupported[protocol - 10]);
  }
  StatusReport(2, kTransmittingKorvel);
}

// The stages in their order, each followed by an abort check. Answers the
// ResultCode of the transmission.
static int32_t RunStages(const Settings &s, const char *file, const char *phone, int32_t dialtries, uint32_t options) {
  int32_t speed = s.baud, configured = s.baud;
  int found = ModemProbe(s.port, &speed, static_cast<int32_t>(options));
  if (AbortCheck(false)) return KORVEL_ABORTED;
  if (found == 0) {
    StatusReport(1, kCantFindModem);
    CommClose();
    return KORVEL_NO_MODEM;
  }
  if (s.searchAll) configured = speed;
  FormatTextArgs(portText, 2, "%d", found);
  StatusReport(2, CommNetworkModem() ? kFoundService : kFoundModem);

  Attempt dialled = ModemDial(phone, portText, &speed, dialtries, s.dialwait * 100, options);
  if (AbortCheck(true)) return KORVEL_ABORTED;
  if (dialled == Attempt::kNone) {
    HangUpAndClose();
    return KORVEL_DIAL_FAILED;
  }

  StatusReport(1, kLoggingIn);
  FormatTextArgs(loginLine, 80, kLoginLineFormat, customerCode, kProtocolMark, s.protocol, kBlockSizeMark, s.blocksize,
                 kVersionMark, kLibraryVersion);
  int loggedIn = LoginExchange(loginLine, keyBuffer, kLoginAttempts, speed, configured);
  if (AbortCheck(true)) return KORVEL_ABORTED;
  if (loggedIn == 0) {
    StatusReport(2, kNoLoginVerification);
    HangUpAndClose();
    return KORVEL_LOGIN_FAILED;
  }

  ReportProtocol(s.protocol);
  int32_t timeout = AckTimeout(speed, s.blocksize);
  int sent = SendRegistrationFile(file, keyBuffer, kTriesPerBlock, kPacking, s.blocksize, timeout, speed);
  if (AbortCheck(true)) return KORVEL_ABORTED;

  if (sent != KORVEL_OK) StatusReport(2, kTransmissionFailed);
  StatusReport(1, CommNetworkModem() ? kClosingConnection : kHangingUp);
  bool hungUp = HangUpAndClose();
  if (sent != KORVEL_OK) {
    StatusReport(1, kRegistrationFailed);
    return sent;
  }
  // The hang-up has reported its own failure.
  if (!hungUp) return KORVEL_NOT_HUNG_UP;
  StatusReport(1, kRegistrationSuccessful);
  return KORVEL_OK;
}

int32_t Korvel_Transmit(int32_t /*reserved*/, KorvelWindow parent, StatusCallback callback, int32_t verbosity,
                        const char *file, const char *phone, const char *customer, int32_t dialtries, int32_t dialwait,
                        int32_t port, int32_t baud, int32_t protocol, int32_t blocksize, uint32_t options) {
  if (BusyFlag.load()) return KORVEL_BUSY;
  BusyFlag = 1;
  if (!ObtainBuffers()) {
    BusyFlag = 0;
    return KORVEL_NO_MEMORY;
  }
  Settings s = Normalise(verbosity, port, baud, protocol, blocksize, dialwait);
  if (!IsRegularFile(file)) return TransmitCleanup(KORVEL_NO_FILE);
  StatusBegin(parent, s.verbosity, callback);
  BuildCustomerCode(customer);
  SetPlaceholders(phone, file, s.baud);
  return TransmitCleanup(RunStages(s, file, phone, dialtries, options));
}
