// The decoder. It works on whole lines, as the service keeps them, and
// obtains what it needs per line: it runs where memory is plentiful.
#include "wire/decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "wire/encode.h"
#include "wire/login_text.h"
#include "wire/protocol.h"

namespace {

// Reads a decimal number without leading zeros within [low, high].
bool ReadNumber(const std::string &text, int low, int high, int *value) {
  if (text.empty() || text.size() > 4 || text[0] == '0') return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return n >= low && n <= high;
}

}   // namespace

std::string CrcText(const std::string &text, bool padded) {
  char out[9];
  std::snprintf(out, sizeof out, padded ? "%08x" : kLoginCrcFormat,
                static_cast<unsigned>(Crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size())));
  return out;
}

LoginFlaw ReadLogin(const std::string &text, LoginFields *fields) {
  size_t blank = text.rfind(' ');
  if (blank == std::string::npos) return LoginFlaw::kNotLogin;
  std::string line = text.substr(0, blank);
  if (line.size() > kMostLoginLine) return LoginFlaw::kTooLong;
  std::string crc = text.substr(blank + 1);
  if (crc != CrcText(line, false)) return LoginFlaw::kLoginCrc;

  size_t version = line.rfind(kVersionMark);
  if (version == std::string::npos || line.size() < version + 4 || line[version + 1] != '(' || line.back() != ')')
    return LoginFlaw::kNotLogin;
  size_t size = line.rfind(kBlockSizeMark, version);
  if (size == std::string::npos) return LoginFlaw::kNotLogin;
  size_t protocolAt = line.rfind(kProtocolMark, size);
  if (protocolAt == std::string::npos) return LoginFlaw::kNotLogin;
  if (protocolAt > 14) return LoginFlaw::kCustomerTooLong;
  if (protocolAt < 3 || line.compare(0, sizeof kClientCode - 1, kClientCode) != 0) return LoginFlaw::kClientCode;
  int protocol, blocksize;
  if (!ReadNumber(line.substr(protocolAt + 1, size - protocolAt - 1), 2, 13, &protocol)) return LoginFlaw::kProtocol;
  if (!ReadNumber(line.substr(size + 1, version - size - 1), 128, 2048, &blocksize)) return LoginFlaw::kBlockSize;
  fields->customer = line.substr(0, protocolAt);
  fields->protocol = protocol;
  fields->blocksize = blocksize;
  fields->version = line.substr(version + 2, line.size() - version - 3);
  fields->crc = crc;
  return LoginFlaw::kNone;
}

std::string BlockKey(const std::string &crc) {
  std::string key = crc;
  for (char &c : key) c = static_cast<char>(c | 0x80);
  return key;
}

void Unmask(std::string *line, const std::string &key) {
  if (key.empty()) return;   // as MaskBlock leaves a text with an empty key
  for (size_t i = 0; i < line->size(); ++i) (*line)[i] = static_cast<char>((*line)[i] ^ key[i % key.size()]);
}

bool Unpack(const std::string &packed, int variant, std::string *text) {
  text->clear();
  if (variant != 1 && variant != 2) {
    *text = packed;
    return true;
  }
  size_t body = packed.size();
  if (variant == 1) {
    if (body == 0 || packed.back() != 0) return false;
    --body;
  }
  for (size_t i = 0; i < body;) {
    size_t n = std::min<size_t>(8, body - i);
    if (variant == 1 && n < 8) {
      // Variant 1 leaves a final incomplete group as it was.
      if (n == 7) return false;
      text->append(packed, i, n);
      break;
    }
    if (n < 2) return false;   // a top-bits byte alone
    uint8_t top = static_cast<uint8_t>(packed[i + n - 1]);
    uint8_t used = static_cast<uint8_t>((0x7F << (8 - n)) & 0x7F);   // one bit per byte of the group
    if (top & ~used) return false;
    for (size_t j = 0; j + 1 < n; ++j) {
      uint8_t b = static_cast<uint8_t>(packed[i + j]);
      if (b & 0x80) return false;
      text->push_back(static_cast<char>(b | ((top & (0x40 >> j)) ? 0x80 : 0)));
    }
    i += n;
  }
  return true;
}

BlockFlaw ReadBlock(const std::string &packed, int packing, int most, std::string *text) {
  if (!Unpack(packed, packing, text)) return BlockFlaw::kUnpack;
  if (text->size() < 8) return BlockFlaw::kTooShort;
  size_t data = text->size() - 8;
  if (data > static_cast<size_t>(most)) return BlockFlaw::kTooMuchData;
  if (text->compare(data, 8, CrcText(text->substr(0, data), true)) != 0) return BlockFlaw::kBlockCrc;
  return BlockFlaw::kNone;
}

size_t LongestBlock(int blocksize, int packing) {
  size_t text = static_cast<size_t>(BlockCapacity(blocksize, packing)) + 8;
  if (packing == 1) return text + text / 7 + 1;
  if (packing == 2) return text + (text + 6) / 7;
  return text;
}
