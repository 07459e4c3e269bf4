// Reading KORVELLIB.INI: the port, the numbers and the fingerprint, each
// checked before use so that a mistyped entry is a failed dial, never a
// connection other than the one the vendor meant.
#include "netmodem/book.h"

#include <map>

#include "platform/files.h"
#include "platform/module_folder.h"
#include "platform/profile.h"

namespace netmodem {
namespace {

constexpr uint32_t kValueRoom = 512;

// The values looked up since the file was last seen to change, with what
// they came from: the file, its stamp and the profile seam that read them.
// A file without a settled stamp (none there, or just written) is read
// through at every look-up.
struct ReadValues {
  std::string file;
  FileStamp stamp;
  const ProfileSeam *profile = nullptr;
  std::map<std::string, std::string> values;
};
ReadValues book;

// Whether the values kept are the file's as it is now; forgets them when
// not. False for a file without a settled stamp.
bool KeptValuesHold(const std::string &file) {
  FileStamp stamp;
  if (!ReadFileStamp(file.c_str(), &stamp) || !stamp.settled) {
    book = ReadValues{};
    return false;
  }
  if (file != book.file || !(stamp == book.stamp) || &Profile() != book.profile)
    book = ReadValues{file, stamp, &Profile(), {}};
  return true;
}

std::string ReadThrough(const std::string &file, const char *key) {
  char value[kValueRoom];
  Profile().ReadString(kBookSection, key, "", value, sizeof value, file.c_str());
  // None of the values holds a ';': one starts a comment, as in the README's
  // example, though the profile functions keep it in the value.
  std::string text = value;
  text = text.substr(0, text.find(';'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// Keys are matched without case, as the profile functions match them.
std::string Read(const std::string &file, const char *key) {
  if (!KeptValuesHold(file)) return ReadThrough(file, key);
  std::string name = key;
  for (char &c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto kept = book.values.find(name);
  if (kept == book.values.end()) kept = book.values.emplace(name, ReadThrough(file, key)).first;
  return kept->second;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The characters of a host name or address literal, in ASCII whatever the
// locale.
bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '_';
}

}   // namespace

std::string BookFile() {
  char path[1024];
  return LibraryProfilePath(kBookFile, path, sizeof path) ? std::string(path) : std::string();
}

bool BookTooLarge(const std::string &file) {
  FileStamp stamp;
  // No file, no book: the look-ups find that out.
  return ReadFileStamp(file.c_str(), &stamp) && stamp.size > static_cast<uint64_t>(kMostBookBytes);
}

int BookPort(const std::string &file) {
  if (file.empty()) return 0;
  std::string text = Read(file, "Port");
  if (text.empty() || text.size() > 3) return 0;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

bool ParseBookEntry(const std::string &text, BookEntry *entry) {
  bool tls = text.compare(0, 4, "tls:") == 0;
  if (!tls && text.compare(0, 4, "tcp:") != 0) return false;
  size_t colon = text.rfind(':');
  if (colon <= 4 || colon + 1 >= text.size() || text.size() - colon > 6) return false;
  unsigned port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (port == 0 || port > 65535) return false;
  std::string host = text.substr(4, colon - 4);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (char c : host)
    if (!HostCharacter(c)) return false;
  if (host.empty()) return false;
  entry->tls = tls;
  entry->host = host;
  entry->port = static_cast<uint16_t>(port);
  return true;
}

bool BookLookUp(const std::string &file, const std::string &digits, BookEntry *entry) {
  if (file.empty() || digits.empty()) return false;
  return ParseBookEntry(Read(file, digits.c_str()), entry);
}

// Hex pairs in either case, with or without a colon between them.
Fingerprint ParseFingerprint(const std::string &text) {
  Fingerprint print;
  if (text.empty()) return print;
  print.kind = Fingerprint::kInvalid;
  uint32_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (count == kFingerprintSize || i + 1 >= text.size()) return print;
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return print;
    print.bytes[count++] = static_cast<uint8_t>(high * 16 + low);
    i += 2;
    if (i < text.size() && text[i] == ':') {
      ++i;
      if (i == text.size()) return print;
    }
  }
  if (count == kFingerprintSize) print.kind = Fingerprint::kValid;
  return print;
}

Fingerprint BookFingerprint(const std::string &file) { return ParseFingerprint(Read(file, "Fingerprint")); }

}   // namespace netmodem
