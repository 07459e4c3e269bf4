// The serial port layer. It owns the one port handle of the library and the
// line settings record, which every operation that changes a setting reads
// from the port, changes in its own fields and writes back, so that whatever
// the driver reported for the rest stays as it was. Because the port fails
// every read and write after a line error until the error is cleared
// (fAbortOnError), the error state is cleared at every queue poll, after
// every write and after every failed read. The waits sleep on the port
// through it, and learn from it how long the line has been silent.
#include "modem/comm.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/serial.h"
#include "status/format.h"

namespace {

struct LineStatus {   // COMSTAT: only the receive-queue count is used
  uint32_t cbInQue;
};

PortHandle commPort = kInvalidPort;
char commPortName[16] = "";
LineSettings commSettings{};
LineStatus commStatus{};
uint32_t lastTraffic = 0;   // tick count of the last byte either way
bool networkModem = false;

uint8_t ParityCode(char letter) {
  switch (letter) {
    case 'E': return EVENPARITY;
    case 'O': return ODDPARITY;
    case 'M': return MARKPARITY;
    case 'S': return SPACEPARITY;
    default: return NOPARITY;
  }
}

uint8_t StopBitsCode(int stopbits) { return stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT; }

}   // namespace

// Applies the line format and the fixed handshake settings: DTR and RTS
// held up, no flow control of any kind. Answers 0 when the port took them.
static int CommConfigure(uint32_t baud, uint8_t databits, uint8_t parity, uint8_t stopbits) {
  Serial().GetState(commPort, &commSettings);   // a failure shows in the write
  commSettings.BaudRate = baud;
  commSettings.ByteSize = databits;
  commSettings.Parity = parity;
  commSettings.StopBits = stopbits;
  commSettings.fBinary = 1;
  commSettings.fParity = 1;
  commSettings.fOutxCtsFlow = 0;
  commSettings.fOutxDsrFlow = 0;
  commSettings.fDtrControl = DTR_CONTROL_ENABLE;
  commSettings.fOutX = 0;
  commSettings.fInX = 0;
  commSettings.fRtsControl = RTS_CONTROL_ENABLE;
  commSettings.fAbortOnError = 1;
  commSettings.XonLim = 100;
  commSettings.XoffLim = 100;
  commSettings.XonChar = 17;
  commSettings.XoffChar = 19;
  return Serial().SetState(commPort, &commSettings) ? 0 : -1;
}

static int ConfigureLine(int baud, char parity, int databits, int stopbits) {
  return CommConfigure(static_cast<uint32_t>(CommMapBaud(baud)), static_cast<uint8_t>(databits), ParityCode(parity),
                       StopBitsCode(stopbits));
}

int CommMapBaud(int speed) {
  switch (speed) {
    case 1200: return 1200;
    case 4800: return 4800;
    case 9600: return 9600;
    case 14400:
    case 16800:
    case 19200: return 19200;
    case 23000:
    case 24000:
    case 28800:
    case 38400: return 38400;
    default: return kDefaultSpeed;
  }
}

// The driver's queue sizes stay as they are. Event monitoring is switched
// off and DTR raised also when the settings failed, since the port is open
// either way and the caller closes it.
int CommOpen(const char *portname, int baud, char parity, int databits, int stopbits) {
  FormatTextArgs(commPortName, sizeof commPortName, "COM%s", portname);
  commPort = Serial().Open(commPortName);
  networkModem = commPort != kInvalidPort && Serial().NetworkModem && Serial().NetworkModem(commPort);
  if (commPort == kInvalidPort) return -1;
  lastTraffic = Clock().TickCount();
  int configured = ConfigureLine(baud, parity, databits, stopbits);
  Serial().SetMask(commPort, 0);
  Serial().Escape(commPort, SETDTR);
  return configured;
}

int CommReconfigure(int baud, char parity, int databits, int stopbits) {
  return ConfigureLine(baud, parity, databits, stopbits);
}

int CommSetBaud(int baud) {
  if (!Serial().GetState(commPort, &commSettings)) return -1;
  commSettings.BaudRate = static_cast<uint32_t>(CommMapBaud(baud));
  return Serial().SetState(commPort, &commSettings) ? 0 : -1;
}

// DTR goes through the settings record, so that a later write of the record
// keeps the level.
int CommSetDTR(int level) {
  if (!Serial().GetState(commPort, &commSettings)) return -1;
  commSettings.fDtrControl = level ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  return Serial().SetState(commPort, &commSettings) ? 0 : -1;
}

int CommInQueue() {
  Serial().ClearError(commPort, &commStatus.cbInQue);
  return static_cast<int>(commStatus.cbInQue);
}

// Callers read only what CommInQueue reported, so the read completes at
// once and no read time-outs are needed.
int CommReadChar() {
  uint8_t byte = 0;
  lastTraffic = Clock().TickCount();
  if (Serial().Read(commPort, &byte)) return byte;
  Serial().ClearError(commPort, nullptr);
  return 0xFF;
}

int CommWriteChar(int c) {
  uint8_t byte = static_cast<uint8_t>(c);
  uint32_t written = 0;
  int ok = Serial().Write(commPort, &byte, 1, &written);
  lastTraffic = Clock().TickCount();
  Serial().ClearError(commPort, &commStatus.cbInQue);
  return ok ? 0 : -1;
}

// A write may take 0.1 s per byte plus 0.1 s before it is cut short. The
// answer is what went out, whatever the write call says: the caller sends
// the rest itself.
int CommWriteString(const void *buffer, int length) {
  if (length < 1) return -1;
  LineTimeouts timeouts{};
  Serial().GetTimeouts(commPort, &timeouts);
  timeouts.WriteTotalTimeoutMultiplier = 100;
  timeouts.WriteTotalTimeoutConstant = 100;
  Serial().SetTimeouts(commPort, &timeouts);
  uint32_t written = 0;
  Serial().Write(commPort, buffer, static_cast<uint32_t>(length), &written);
  lastTraffic = Clock().TickCount();
  Serial().ClearError(commPort, &commStatus.cbInQue);
  return static_cast<int>(written);
}

int CommWriteText(const char *text) { return CommWriteString(text, static_cast<int>(std::strlen(text))); }

bool CommNetworkModem() { return networkModem; }

uint32_t CommSilence() { return Clock().TickCount() - lastTraffic; }

int CommAwaitByte(uint32_t ms) {
  const SerialSeam &serial = Serial();
  return serial.Wait ? serial.Wait(commPort, ms) : 0;
}

// No answer is looked at: closing always leaves the layer with no port.
void CommDiscardInput() {
  for (int queued = CommInQueue(); queued > 0; --queued) CommReadChar();
}

int CommClose() {
  Serial().Escape(commPort, CLRDTR);
  Serial().Flush(commPort);
  Serial().ClearError(commPort, nullptr);
  Serial().Setup(commPort, 1024, 1024);
  Serial().Close(commPort);
  commPort = kInvalidPort;
  return 0;
}
