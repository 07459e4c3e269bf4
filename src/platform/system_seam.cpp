// The system seam's backend: the system's unless another was put in its place.
#include "platform/system.h"
#include "platform/seam.h"

KORVEL_SEAM(SystemSeam, System, UseSystem, SystemQueries)
