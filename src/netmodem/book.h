// The network modem's configuration, KORVELLIB.INI beside the library:
//
//   [Network modem]
//   Port=1                          the COM port that is the network modem
//   5551234=tls:host.example:5551   a number of the phone book and its service
//   5550000=tcp:127.0.0.1:5551
//   Fingerprint=4F:1A:...           optional: SHA-256 of the service's certificate
//
// A number's key is its dialled digits, as the modem's phone book keys them
// ("555-1234" is dialled as 5551234). The file is read through the profile
// seam, each value once until the file's size or times change: a port that
// opens or a number that is dialled costs a look at the file's stamp, and a
// vendor's change holds from the next call on.
#pragma once
#include <cstdint>
#include <string>

#include "platform/network.h"

namespace netmodem {

constexpr char kBookSection[] = "Network modem";
constexpr char kBookFile[] = "KORVELLIB.INI";

// Where a number of the book leads.
struct BookEntry {
  bool tls = false;
  std::string host;
  uint16_t port = 0;
};

// The fingerprint as the file gives it: none, a valid one, or one that is
// not 32 hex pairs (then every tls: dial fails rather than go unpinned).
struct Fingerprint {
  enum Kind { kNone, kValid, kInvalid } kind = kNone;
  uint8_t bytes[kFingerprintSize] = {};
};

// The path of the file; empty when the library's folder is unknown.
std::string BookFile();
// The profile functions read the whole file at every look-up that is not
// kept: a file larger than any book needs is refused unread.
constexpr int32_t kMostBookBytes = 65536;
bool BookTooLarge(const std::string &file);
// The COM port number the file names, 0 for none.
int BookPort(const std::string &file);
// The entry of the dialled digits; false when the book has none or it is
// not "tls:HOST:PORT" or "tcp:HOST:PORT".
bool BookLookUp(const std::string &file, const std::string &digits, BookEntry *entry);
Fingerprint BookFingerprint(const std::string &file);

// The parts of the file's values, on their own for the tests.
bool ParseBookEntry(const std::string &text, BookEntry *entry);
Fingerprint ParseFingerprint(const std::string &text);

}   // namespace netmodem
