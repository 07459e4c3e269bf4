// Placeholder until the system-query backend lands.
#include "platform/system.h"

const SystemSeam &SystemQueries() {
  static const SystemSeam seam = {};
  return seam;
}
