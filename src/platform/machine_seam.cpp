// The machine seam's backend: the system's unless another was put in its place.
#include "platform/machine.h"
#include "platform/seam.h"

KORVEL_SEAM(MachineSeam, Machine, UseMachine, SystemMachine)
