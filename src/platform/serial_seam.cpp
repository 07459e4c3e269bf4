// The serial seam's backend: the system's unless another was put in its place.
#include "platform/seam.h"
#include "platform/serial.h"

KORVEL_SEAM(SerialSeam, Serial, UseSerial, SystemSerial)
