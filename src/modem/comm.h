// The serial port layer: the one port the library may have open, its line
// settings, and single bytes and byte strings to and from the modem.
// Operations answer 0 for success and -1 for failure, except those that
// answer a count or a byte. All but CommOpen act on the open port.
#pragma once
#include <cstdint>

// The line the library talks to the modem over: eight data bits, no
// parity, one stop bit, at 2400 bit/s where the host or the modem names a
// speed the library does not know.
inline constexpr int kDefaultSpeed = 2400;
inline constexpr char kLineParity = 'N';
inline constexpr int kLineDataBits = 8;
inline constexpr int kLineStopBits = 1;

// Opens "COM" followed by `portname` (the decimal port number) and sets it
// up. -1 when the device does not open; also -1, with the port left open,
// when its settings do not apply.
int CommOpen(const char *portname, int baud, char parity, int databits, int stopbits);
int CommReconfigure(int baud, char parity, int databits, int stopbits);
int CommSetBaud(int baud);
int CommSetDTR(int level);   // 0 drops DTR, non-zero raises it

int CommInQueue();                                     // bytes waiting in the receive queue
int CommReadChar();                                    // the next byte, or 0xFF when the read failed
int CommWriteChar(int c);                              // the low byte of c
int CommWriteString(const void *buffer, int length);   // bytes written; -1 if length < 1
int CommWriteText(const char *text);
int CommClose();   // always 0
// Whether the port opened last is the network modem, a modem inside the
// library: it has no hardware to let settle, and its reports speak of the
// connection to the registration service. Kept after the close, for the
// port the probe found.
bool CommNetworkModem();
// Throws away the bytes queued now, and only those, so that a line that
// never falls quiet cannot hold the caller.
void CommDiscardInput();

// For the waits that sleep on the line: how long the port has been silent
// (milliseconds since a byte last went either way, or since it opened), and
// a sleep until a byte is queued or ms pass, which answers 0 and sleeps not
// at all when the port cannot be waited on.
uint32_t CommSilence();
int CommAwaitByte(uint32_t ms);

// The port speed for a requested or reported speed; kDefaultSpeed for one
// the library does not know.
int CommMapBaud(int speed);
