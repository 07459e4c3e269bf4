// The window seam's backend: the system's unless another was put in its place.
#include "platform/seam.h"
#include "platform/window.h"

KORVEL_SEAM(WindowSeam, Windows, UseWindows, SystemWindows)
