// Linux has no status window: reports without a callback have no visible
// effect, as when the window cannot be created.
#include "platform/window.h"

const WindowSeam &SystemWindows() {
  static const WindowSeam seam = {[](void *) -> void * { return nullptr; }, [](void *) -> void * { return nullptr; },
                                  [](void *, const char *) {}, [](void *) {}};
  return seam;
}
