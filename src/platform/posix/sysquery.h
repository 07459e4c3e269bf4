// The pieces of the Linux machine (machine.cpp) that live in files of their
// own, each answering as its member of the machine seam says, and what they
// share.
#pragma once
#include <string>

#include "platform/machine.h"

int KernelVersion(uint32_t *major, uint32_t *minor);
// text into a description field, cut to its kDescriptionSize bytes.
void CopyDescription(const std::string &text, char *out);

int DisplayDescription(char *out);   // display.cpp
int PointingDevicePresent();         // pointer.cpp
int PointingDeviceName(char *out);
int32_t PortCount(int32_t kind);   // ports.cpp
int32_t NextDrive(int32_t prev);   // drives.cpp
void DriveKindAndSize(int32_t drive, int32_t *kind, int32_t *size);
