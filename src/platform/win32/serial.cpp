// Serial ports on Windows: the communications calls themselves, with the
// line-settings record copied to and from the DCB field by field.
//
// The seam's header comes first: its constants carry the same names as the
// macros of <windows.h>, which would otherwise turn its enumerators into
// numbers. The macros defined after it have the same values.
#include "platform/serial.h"

#include <windows.h>

// Turns each operation of the serial seam into one or two Windows communications calls on a port
// handle. The handle travels as a PortHandle from Win32Open to Win32Close and is cast back by H at
// each call; nothing else is kept between calls. Results are the Windows BOOLs, nonzero for
// success, and the reason of a failure stays with GetLastError.
static HANDLE H(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

static PortHandle Win32Open(const char *name) {
  // Share mode 0 gives this process the port alone, and flags 0 make reads and writes block until
  // done or timed out. A failure comes back as INVALID_HANDLE_VALUE in PortHandle form, not as
  // zero.
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  return reinterpret_cast<PortHandle>(h);
}

static int Win32GetState(PortHandle port, LineSettings *s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // On failure the caller's record is left untouched.
  if (!GetCommState(H(port), &dcb)) return 0;
  s->BaudRate = dcb.BaudRate;
  s->fBinary = dcb.fBinary;
  s->fParity = dcb.fParity;
  s->fOutxCtsFlow = dcb.fOutxCtsFlow;
  s->fOutxDsrFlow = dcb.fOutxDsrFlow;
  // A two-bit mode, not a flag: off, on or handshake. fRtsControl below has a fourth value,
  // toggle.
  s->fDtrControl = dcb.fDtrControl;
  s->fDsrSensitivity = dcb.fDsrSensitivity;
  s->fTXContinueOnXoff = dcb.fTXContinueOnXoff;
  s->fOutX = dcb.fOutX;
  s->fInX = dcb.fInX;
  s->fErrorChar = dcb.fErrorChar;
  s->fNull = dcb.fNull;
  s->fRtsControl = dcb.fRtsControl;
  s->fAbortOnError = dcb.fAbortOnError;
  s->XonLim = dcb.XonLim;
  s->XoffLim = dcb.XoffLim;
  s->ByteSize = dcb.ByteSize;
  s->Parity = dcb.Parity;
  // A code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
  s->StopBits = dcb.StopBits;
  s->XonChar = dcb.XonChar;
  s->XoffChar = dcb.XoffChar;
  s->ErrorChar = dcb.ErrorChar;
  s->EofChar = dcb.EofChar;
  s->EvtChar = dcb.EvtChar;
  return 1;
}

// Fields the record does not carry keep what the driver reported.
static int Win32SetState(PortHandle port, const LineSettings *s) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // SetCommState applies the whole DCB, so the current one is read first and then overlaid with
  // the record.
  GetCommState(H(port), &dcb);
  dcb.BaudRate = s->BaudRate;
  dcb.fBinary = s->fBinary;
  dcb.fParity = s->fParity;
  dcb.fOutxCtsFlow = s->fOutxCtsFlow;
  dcb.fOutxDsrFlow = s->fOutxDsrFlow;
  dcb.fDtrControl = s->fDtrControl;
  dcb.fDsrSensitivity = s->fDsrSensitivity;
  dcb.fTXContinueOnXoff = s->fTXContinueOnXoff;
  dcb.fOutX = s->fOutX;
  dcb.fInX = s->fInX;
  dcb.fErrorChar = s->fErrorChar;
  dcb.fNull = s->fNull;
  dcb.fRtsControl = s->fRtsControl;
  dcb.fAbortOnError = s->fAbortOnError;
  dcb.XonLim = s->XonLim;
  dcb.XoffLim = s->XoffLim;
  dcb.ByteSize = s->ByteSize;
  dcb.Parity = s->Parity;
  dcb.StopBits = s->StopBits;
  dcb.XonChar = s->XonChar;
  dcb.XoffChar = s->XoffChar;
  dcb.ErrorChar = s->ErrorChar;
  dcb.EofChar = s->EofChar;
  dcb.EvtChar = s->EvtChar;
  return SetCommState(H(port), &dcb);
}

static int Win32SetMask(PortHandle port, uint32_t mask) { return SetCommMask(H(port), mask); }

static int Win32Escape(PortHandle port, int function) { return EscapeCommFunction(H(port), function); }

static int Win32ClearError(PortHandle port, uint32_t *inQueue) {
  DWORD errors = 0;
  COMSTAT stat{};
  // Besides reporting, this clears the port's error state, which otherwise holds up further reads
  // and writes when fAbortOnError is set. A null inQueue asks for just that.
  BOOL ok = ClearCommError(H(port), &errors, inQueue ? &stat : nullptr);
  if (inQueue) *inQueue = ok ? stat.cbInQue : 0;
  return ok;
}

static int Win32GetTimeouts(PortHandle port, LineTimeouts *t) {
  COMMTIMEOUTS c{};
  if (!GetCommTimeouts(H(port), &c)) return 0;
  *t = {c.ReadIntervalTimeout, c.ReadTotalTimeoutMultiplier, c.ReadTotalTimeoutConstant, c.WriteTotalTimeoutMultiplier,
        c.WriteTotalTimeoutConstant};
  return 1;
}

static int Win32SetTimeouts(PortHandle port, const LineTimeouts *t) {
  COMMTIMEOUTS c = {t->ReadIntervalTimeout, t->ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutConstant,
                    t->WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutConstant};
  return SetCommTimeouts(H(port), &c);
}

static int Win32Read(PortHandle port, uint8_t *byte) {
  // ReadFile needs a place for the count when there is no OVERLAPPED. A read that times out also
  // returns nonzero, with the byte left as it was.
  DWORD got = 0;
  return ReadFile(H(port), byte, 1, &got, nullptr);
}

static int Win32Write(PortHandle port, const void *data, uint32_t length, uint32_t *written) {
  DWORD out = 0;
  BOOL ok = WriteFile(H(port), data, length, &out, nullptr);
  // Set on failure too; after a write timeout it can be less than length.
  if (written) *written = out;
  return ok;
}

static int Win32Flush(PortHandle port) { return FlushFileBuffers(H(port)); }

static int Win32Setup(PortHandle port, uint32_t in, uint32_t out) { return SetupComm(H(port), in, out); }

static int Win32Close(PortHandle port) { return CloseHandle(H(port)); }

const SerialSeam &SystemSerial() {
  static const SerialSeam seam = {
      Win32Open,       Win32GetState,    Win32SetState,    Win32SetMask, Win32Escape,
      Win32ClearError, Win32GetTimeouts, Win32SetTimeouts, Win32Read,    Win32Write,
      Win32Flush,      Win32Setup,       Win32Close,       nullptr,   // not overlapped: the clock steps instead
      nullptr};
  return seam;
}
