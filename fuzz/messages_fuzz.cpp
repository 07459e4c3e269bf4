// Fuzzes Korvel_StringSub and Korvel_CodeToString with any placeholder
// values, any text in a buffer of any room from 81 bytes, and any message
// number. The buffer must come out as the substitution defines it, byte for
// byte: for each placeholder in turn its first occurrence replaced, the
// result cut to 80 characters and NUL-filled to 81 bytes, nothing written
// beyond them, and a text without placeholders never touched. One of the
// working copies may be refused: that placeholder stays, the others do not.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvel.h"
#include "platform/memory.h"
#include "platform/message_table.h"
#include "status/messages.h"

namespace {

struct Step {
  const char *name;
  char *field;
};

// The working copy numbered refused (from 1) is not had; 0 refuses none.
int allocations, refused;
const MemorySeam kMemory = {[](size_t size) { return ++allocations == refused ? nullptr : std::malloc(size); },
                            std::free,
                            SystemMemory().AllocMovable,
                            SystemMemory().LockMovable,
                            SystemMemory().UnlockMovable,
                            SystemMemory().FreeMovable};

void Substitute(std::vector<char> &buffer, const Step (&steps)[10]) {
  int copies = 0;
  for (const Step &step : steps) {
    std::string text(buffer.data());
    size_t at = text.find(step.name);
    if (at == std::string::npos || ++copies == refused) continue;
    std::string result = (text.substr(0, at) + step.field + text.substr(at + 2)).substr(0, kMessageRoom - 1);
    std::memset(buffer.data(), 0, kMessageRoom);
    std::memcpy(buffer.data(), result.data(), result.size());
  }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  int32_t id;
  std::memcpy(&id, data, 4);
  const size_t room = kMessageRoom + data[4];
  static bool ready = (UseMemory(&kMemory), true);
  allocations = 0;
  refused = ready ? data[5] % 11 : 0;
  // The rest: the ten values and then the text, apart at NUL bytes.
  std::vector<std::string> parts(1);
  for (size_t i = 6; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 11)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  parts.resize(11);

  PlaceholderSet &p = Placeholders;
  const Step steps[10] = {{"$#", p.phone}, {"$P", p.port}, {"$B", p.baud}, {"$F", p.file},  {"$L", p.line},
                          {"$S", p.size},  {"$A", p.acks}, {"$N", p.naks}, {"$I", p.logon}, {"$W", p.password}};
  SetPlaceholder(p.phone, parts[0].c_str());
  SetPlaceholder(p.port, parts[1].c_str());
  SetPlaceholder(p.baud, parts[2].c_str());
  SetPlaceholder(p.file, parts[3].c_str());
  SetPlaceholder(p.line, parts[4].c_str());
  SetPlaceholder(p.size, parts[5].c_str());
  SetPlaceholder(p.acks, parts[6].c_str());
  SetPlaceholder(p.naks, parts[7].c_str());
  SetPlaceholder(p.logon, parts[8].c_str());
  SetPlaceholder(p.password, parts[9].c_str());

  // The text fills its buffer up to a NUL; what lies beyond that NUL must
  // survive as it was.
  std::string text = parts[10].substr(0, room - 1);
  std::vector<char> ours(room, '\xEE');
  std::memcpy(ours.data(), text.c_str(), text.size() + 1);
  std::vector<char> expected = ours;
  Korvel_StringSub(ours.data());
  Substitute(expected, steps);
  if (ours != expected) std::abort();
  refused = 0;

  // A message: out has exactly the room the export promises to keep to.
  std::vector<char> out(kMessageRoom, '\xEE');
  int32_t length = Korvel_CodeToString(id, out.data());
  std::vector<char> stored(kMessageRoom, '\0');
  int loaded = Messages().Load(id, stored.data(), kMessageRoom);
  if (length != loaded || length < 0 || length >= kMessageRoom) std::abort();
  // An odd-numbered message has no placeholders: it comes out as stored.
  if (id % 2 != 0 && std::strcmp(out.data(), stored.data()) != 0) std::abort();
  Substitute(stored, steps);
  if (std::strcmp(out.data(), stored.data()) != 0) std::abort();
  return 0;
}
