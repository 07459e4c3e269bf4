// The serial port layer: the one port the library may have open, its line
// settings, and single bytes and byte strings to and from the modem.
// Operations answer 0 for success and -1 for failure, except those that
// answer a count or a byte. All but _CommOpen act on the open port.
#pragma once

// Opens "COM" followed by `portname` (the decimal port number) and sets it
// up. -1 when the device does not open; also -1, with the port left open,
// when its settings do not apply.
int _CommOpen(const char *portname, int baud, char parity, int databits, int stopbits);
int _CommReconfigure(int baud, char parity, int databits, int stopbits);
int _CommSetBaud(int baud);
int _CommSetDTR(int level);   // 0 drops DTR, non-zero raises it

int _CommInQueue();           // bytes waiting in the receive queue
int _CommReadChar();          // the next byte, or 0xFF when the read failed
int _CommWriteChar(int c);    // the low byte of c
int _CommWriteString(const void *buffer, int length);   // bytes written; -1 if length < 1
int _CommWriteText(const char *text);
int _CommClose();             // always 0

// The port speed for a requested or reported speed.
int _CommMapBaud(int speed);
