// The serial seam's backend: the library's default, the network modem over
// the system's ports, unless another was put in its place.
#include "platform/seam.h"
#include "platform/serial.h"

KORVEL_SEAM(SerialSeam, Serial, UseSerial, DefaultSerial)
