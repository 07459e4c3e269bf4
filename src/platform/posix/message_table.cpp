// Messages on Linux come from the same table, compiled in.
#include "platform/message_table.h"

#include <cstring>

// Finds a message by id in a table built from shared/messages.inc and copies its text out, cut to
// fit.
struct Message {
  int id;
  const char *text;
};

static const Message kMessages[] = {
#define MESSAGE(name, id, text) {id, text},
#include "shared/messages.inc"
};

static int PosixLoad(int id, char *out, int size) {
  if (size <= 0) return 0;
  out[0] = '\0';
  for (const Message &m : kMessages) {
    if (m.id != id) continue;
    size_t n = std::strlen(m.text);
    // Leaves room for the terminator: with size 4, a 10-byte text gives 3 bytes and the NUL.
    if (n > static_cast<size_t>(size - 1)) n = size - 1;
    std::memcpy(out, m.text, n);
    out[n] = '\0';
    return static_cast<int>(n);
  }
  return 0;
}

const MessageSeam &SystemMessages() {
  static const MessageSeam seam = {PosixLoad};
  return seam;
}
