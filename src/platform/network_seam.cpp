// The network seam's backend: the system's unless another was put in its place.
#include "platform/network.h"
#include "platform/seam.h"

KORVEL_SEAM(NetworkSeam, Network, UseNetwork, SystemNetwork)
