// Placeholder substitution and the two exports that give the host the
// message texts.
//
// A text in which a placeholder is replaced comes out cut to 80 characters
// and NUL-filled to 81 bytes, the room of a loaded message; a text without a
// placeholder is never touched, whatever its length.
#include "status/messages.h"

#include <cstring>

#include "korvel.h"
#include "platform/message_table.h"
#include "shared/memalloc.h"

PlaceholderSet Placeholders;

int ReplacePlaceholder(char *text, const char *name, const char *value) {
  char *at = std::strstr(text, name);
  if (!at) return 1;
  char *work = static_cast<char *>(MemAlloc(kMessageRoom));
  if (!work) return 1;

  const size_t room = kMessageRoom - 1;
  size_t n = 0;
  auto append = [&](const char *from, size_t count) {
    for (size_t i = 0; i < count && n < room; ++i) work[n++] = from[i];
  };
  append(text, static_cast<size_t>(at - text));
  append(value, std::strlen(value));
  const char *rest = at + std::strlen(name);
  append(rest, std::strlen(rest));

  std::memset(text, 0, kMessageRoom);
  std::memcpy(text, work, n);
  MemFree(work);
  return 0;
}

void Korvel_StringSub(char *text) {
  const PlaceholderSet &p = Placeholders;
  const struct {
    const char *name, *value;
  } order[] = {{"$#", p.phone}, {"$P", p.port}, {"$B", p.baud}, {"$F", p.file},  {"$L", p.line},
               {"$S", p.size},  {"$A", p.acks}, {"$N", p.naks}, {"$I", p.logon}, {"$W", p.password}};
  for (const auto &step : order) ReplacePlaceholder(text, step.name, step.value);
}

int32_t Korvel_CodeToString(int32_t id, char *out) {
  out[0] = '\0';
  int loaded = Messages().Load(id, out, kMessageRoom);
  Korvel_StringSub(out);
  return loaded;
}
