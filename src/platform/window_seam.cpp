// The window seam's backend: the system's unless another was put in its place.
#include "platform/window.h"
#include "platform/seam.h"

KORVEL_SEAM(WindowSeam, Windows, UseWindows, SystemWindows)
