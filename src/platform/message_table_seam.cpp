// The message table seam's backend: the system's unless another was put in its place.
#include "platform/message_table.h"
#include "platform/seam.h"

KORVEL_SEAM(MessageSeam, Messages, UseMessages, SystemMessages)
