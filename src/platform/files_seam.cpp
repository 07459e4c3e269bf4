// The files seam's backend: the system's unless another was put in its place.
#include "platform/files.h"
#include "platform/seam.h"

KORVEL_SEAM(FilesSeam, Files, UseFiles, SystemFiles)
