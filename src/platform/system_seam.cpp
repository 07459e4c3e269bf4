// The system seam's backend: the system's unless another was put in its place.
#include "platform/seam.h"
#include "platform/system.h"

KORVEL_SEAM(SystemSeam, System, UseSystem, SystemQueries)
