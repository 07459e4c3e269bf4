// The serial-line seam: the Win32 communications calls the port layer makes,
// over a portable line-settings record with the DCB fields the library names.
// Each call answers non-zero on success, as its Win32 counterpart does.
#pragma once
#include <cstdint>

using PortHandle = intptr_t;
constexpr PortHandle kInvalidPort = -1;   // INVALID_HANDLE_VALUE

// Values of the record's fields, as the DCB has them.
enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2 };
enum : uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2, RTS_CONTROL_TOGGLE = 3 };
enum : int { SETDTR = 5, CLRDTR = 6 };   // EscapeCommFunction

struct LineSettings {
  uint32_t BaudRate;
  uint8_t fBinary, fParity, fOutxCtsFlow, fOutxDsrFlow, fDtrControl, fDsrSensitivity, fTXContinueOnXoff, fOutX, fInX,
      fErrorChar, fNull, fRtsControl, fAbortOnError;
  uint16_t XonLim, XoffLim;
  uint8_t ByteSize, Parity, StopBits;
  char XonChar, XoffChar, ErrorChar, EofChar, EvtChar;
};

struct LineTimeouts {   // COMMTIMEOUTS
  uint32_t ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant, WriteTotalTimeoutMultiplier,
      WriteTotalTimeoutConstant;
};

struct SerialSeam {
  PortHandle (*Open)(const char *name);   // "COM1".."COM4"; exclusive, not overlapped
  int (*GetState)(PortHandle, LineSettings *);
  int (*SetState)(PortHandle, const LineSettings *);
  int (*SetMask)(PortHandle, uint32_t mask);
  int (*Escape)(PortHandle, int function);
  int (*ClearError)(PortHandle, uint32_t *inQueue);   // inQueue may be null
  int (*GetTimeouts)(PortHandle, LineTimeouts *);
  int (*SetTimeouts)(PortHandle, const LineTimeouts *);
  int (*Read)(PortHandle, uint8_t *byte);   // exactly one byte
  int (*Write)(PortHandle, const void *data, uint32_t length, uint32_t *written);
  int (*Flush)(PortHandle);
  int (*Setup)(PortHandle, uint32_t inQueue, uint32_t outQueue);
  int (*Close)(PortHandle);
  // Sleeps until a byte is queued or ms pass, for the waits that sleep on
  // the line; answers 0 when the port cannot be waited on, and then sleeps
  // not at all. Null in a seam that has no such wait.
  int (*Wait)(PortHandle, uint32_t ms);
  // Non-zero when the port is the network modem (netmodem/): a modem
  // inside the library, with no hardware to let settle and a connection to
  // the registration service for a line. Null in a seam that has none.
  int (*NetworkModem)(PortHandle);
};

const SerialSeam &Serial();
void UseSerial(const SerialSeam *seam);
const SerialSeam &SystemSerial();
// What Serial() gives when no seam is put in place: the system's ports with
// the network modem of KORVELLIB.INI in front of them (netmodem/).
const SerialSeam &DefaultSerial();
