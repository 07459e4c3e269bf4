// The profile seam's backend: the system's unless another was put in its place.
#include "platform/profile.h"
#include "platform/seam.h"

KORVEL_SEAM(ProfileSeam, Profile, UseProfile, SystemProfile)
