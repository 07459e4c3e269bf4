// The serial seam's backend: the system's unless another was put in its place.
#include "platform/serial.h"
#include "platform/seam.h"

KORVEL_SEAM(SerialSeam, Serial, UseSerial, SystemSerial)
