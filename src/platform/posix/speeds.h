// The line speeds termios has codes for, both ways: the serial backend sets
// and reads a port's speed with them, and korvel-line reads the speed a
// program set on a pty. A code this system lacks is left out.
#pragma once
#include <stdint.h>
#include <termios.h>

struct TermiosSpeed {
  uint32_t bps;
  speed_t code;
};

inline constexpr TermiosSpeed kTermiosSpeeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// The code of a speed in bits per second; false when termios has none.
inline bool SpeedCode(uint32_t bps, speed_t *code) {
  for (const TermiosSpeed &s : kTermiosSpeeds)
    if (s.bps == bps) {
      *code = s.code;
      return true;
    }
  return false;
}

// The speed of a code in bits per second, 0 for B0 and codes of no speed.
inline uint32_t SpeedBps(speed_t code) {
  for (const TermiosSpeed &s : kTermiosSpeeds)
    if (s.code == code) return s.bps;
  return 0;
}
