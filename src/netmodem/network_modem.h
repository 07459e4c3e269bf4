// The network modem: a layer of the serial seam. When KORVELLIB.INI names a
// COM port, opening that port gives a Hayes modem inside the library whose
// phone book leads across the network (net_far_end.h); every other port,
// and every port without the file, goes to the seam below, untouched. The
// library's code does not know: it probes, dials, logs in and hangs up as
// over a real line. Over the system's ports it is the library's default
// serial seam, DefaultSerial() of platform/serial.h.
//
// The modem runs in real time on the clock seam's tick count. It has no
// thread: every look at the port (bytes queued, read, write) moves the
// modem and its connection on, so the library's waits, which pump the
// host's messages on every pass, keep everything moving. Between passes a
// wait sleeps on the connection, where the platform can wait on it.
#pragma once
#include "platform/serial.h"

// The layer over below, which serves every port but the network modem.
const SerialSeam &NetworkModemSerial(const SerialSeam &below);
