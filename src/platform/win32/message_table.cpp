// Messages on Windows come from the string table of the library's resources.
#include "platform/message_table.h"

#include <windows.h>

#include "entry/entry.h"

static int Win32Load(int id, char *out, int size) {
  if (size > 0) out[0] = '\0';
  return LoadStringA(static_cast<HINSTANCE>(LibraryInstance()), id, out, size);
}

const MessageSeam &SystemMessages() {
  static const MessageSeam seam = {Win32Load};
  return seam;
}
