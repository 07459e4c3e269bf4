// The transmission driver: one whole registration inside one call of the
// host. It normalises the arguments, opens the status reporter, finds the
// modem, dials, logs in, sends the card and hangs up, reporting each stage
// and looking for the host's abort between stages; every way out from the
// file check on goes through TransmitCleanup.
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

static const char kEscape[] = "+++";
static const char kVersion[] = "1.6";
static const int32_t kLoginAttempts = 20;
static const int32_t kTriesPerBlock = 3;
static const int32_t kPacking = 1;
// A baud of 0 searches from the fastest speed and keeps the speed found.
static const int32_t kFastest = 38400;
// The longest dial wait in seconds, about 24.8 days: the wait goes on in
// hundredths and then in milliseconds, which must fit 32 bits. A negative
// wait ends at once, as it always did.
static const int32_t kLongestDialWait = INT32_MAX / 1000;

static char *keyBuffer = nullptr;
static char *portText = nullptr;
static char *loginLine = nullptr;
static char customerCode[15] = "";

static void ReleaseBuffers() {
  MemFree(keyBuffer);
  MemFree(portText);
  MemFree(loginLine);
  keyBuffer = portText = loginLine = nullptr;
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

static void HangUpAndClose() {
  ModemHangUp(kEscape);
  _CommClose();
}

// Answers whether the host asked for an abort; then reports it, lets the
// waits of the hang-up run in full, and hangs up when the line is open.
static bool AbortCheck(bool withLine) {
  if (!AbortRequested.load()) return false;
  StatusReport(1, 503);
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

int32_t Korvel_Transmit(int32_t /*reserved*/, KorvelWindow parent, StatusCallback callback, int32_t verbosity,
                        const char *file, const char *phone, const char *customer, int32_t dialtries,
                        int32_t dialwait, int32_t port, int32_t baud, int32_t protocol, int32_t blocksize,
                        uint32_t options) {
  if (BusyFlag.load()) return KORVEL_BUSY;
  BusyFlag = 1;

  keyBuffer = static_cast<char *>(MemAlloc(12));
  portText = keyBuffer ? static_cast<char *>(MemAlloc(2)) : nullptr;
  loginLine = portText ? static_cast<char *>(MemAlloc(80)) : nullptr;
  if (!loginLine) {
    ReleaseBuffers();
    BusyFlag = 0;
    return KORVEL_NO_MEMORY;
  }
  keyBuffer[0] = portText[0] = loginLine[0] = '\0';

  if (protocol < 2 || protocol > 13) protocol = 2;
  if (verbosity > 4) verbosity = 4;
  if (verbosity < 0) verbosity = 0;
  if (blocksize < 128) blocksize = 128;
  if (blocksize > 2048) blocksize = 2048;
  if (port < 1 || port > 4) port = 1;
  if (dialwait > kLongestDialWait) dialwait = kLongestDialWait;
  if (dialwait < -kLongestDialWait) dialwait = -kLongestDialWait;
  bool searchAll = baud == 0;
  if (searchAll) {
    baud = kFastest;
  } else if (!KnownSpeed(baud)) {
    baud = 2400;
  }
  int32_t speed = baud, configured = baud;

  if (!IsRegularFile(file)) return TransmitCleanup(KORVEL_NO_FILE);
  StatusBegin(parent, verbosity, callback);

  BuildCustomerCode(customer);
  SetPlaceholder(Placeholders.phone, phone);
  SetPlaceholderNumber(Placeholders.baud, speed);
  SetPlaceholder(Placeholders.file, file, 100);
  SetPlaceholder(Placeholders.line, "");
  SetPlaceholder(Placeholders.size, "");
  SetPlaceholder(Placeholders.acks, "0");
  SetPlaceholder(Placeholders.naks, "0");
  SetPlaceholder(Placeholders.logon, customerCode, 50);
  SetPlaceholder(Placeholders.password, "");

  int found = ModemProbe(port, &speed, static_cast<int32_t>(options));
  if (AbortCheck(false)) return TransmitCleanup(KORVEL_ABORTED);
  if (found == 0) {
    StatusReport(1, 501);
    _CommClose();
    return TransmitCleanup(KORVEL_NO_MODEM);
  }
  if (searchAll) configured = speed;
  FormatTextArgs(portText, 2, "%d", found);
  StatusReport(2, 108);

  int dialled = ModemDial(phone, portText, &speed, dialtries, dialwait * 100, options);
  if (AbortCheck(true)) return TransmitCleanup(KORVEL_ABORTED);
  if (dialled == 0) {
    HangUpAndClose();
    return TransmitCleanup(KORVEL_DIAL_FAILED);
  }

  StatusReport(1, 121);
  FormatTextArgs(loginLine, 80, "%s%c%d%c%d%c(%s)", customerCode, '!', protocol, '#', blocksize, '$', kVersion);
  int loggedIn = LoginExchange(loginLine, keyBuffer, kLoginAttempts, speed, configured);
  if (AbortCheck(true)) return TransmitCleanup(KORVEL_ABORTED);
  if (loggedIn == 0) {
    StatusReport(2, 123);
    HangUpAndClose();
    return TransmitCleanup(KORVEL_LOGIN_FAILED);
  }

  StatusReport(1, 201);
  if (protocol >= 3 && protocol <= 9) {
    StatusReport(3, 211);
  } else if (protocol >= 10) {
    StatusReport(3, 203 + 2 * (protocol - 10));   // ASCII, ZMODEM, EXT1, EXT2
  }
  StatusReport(2, 213);

  int32_t timeout = AckTimeout(speed, blocksize);
  int sent = SendRegistrationFile(file, keyBuffer, kTriesPerBlock, kPacking, blocksize, timeout);
  if (AbortCheck(true)) return TransmitCleanup(KORVEL_ABORTED);
  if (sent != KORVEL_OK) {
    StatusReport(2, 227);
    StatusReport(1, 303);
    ModemHangUp(kEscape);
    _CommClose();
    StatusReport(1, 507);
    return TransmitCleanup(sent);
  }

  StatusReport(1, 303);
  int hungUp = ModemHangUp(kEscape);
  _CommClose();
  if (!hungUp) return TransmitCleanup(KORVEL_NOT_HUNG_UP);
  StatusReport(1, 401);
  return TransmitCleanup(KORVEL_OK);
}
