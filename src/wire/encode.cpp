// The block encoder. It works in place in the sender's block buffer and in
// the one pack buffer obtained per file; nothing is obtained per block.
//
// Seven-bit packing: every complete group of seven bytes gives up its top
// bits into an eighth byte (the first byte's bit in value 64, the seventh's
// in value 1). Variant 1 leaves a final incomplete group as it is and ends
// with a byte 0; variant 2 packs the final group like the others.
#include "wire/encode.h"

#include <array>
#include <cstring>

#include "korvel.h"
#include "shared/memalloc.h"

static uint8_t *packBuffer = nullptr;

// The usual 256-entry table of the reflected polynomial 0xEDB88320.
static constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

uint32_t Crc32(const uint8_t *data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

int PackBufferAlloc(int32_t blocksize) {
  packBuffer = static_cast<uint8_t *>(MemAlloc(2 * static_cast<size_t>(blocksize)));
  return packBuffer ? KORVEL_OK : KORVEL_NO_MEMORY;
}

void PackBufferFree() {
  MemFree(packBuffer);
  packBuffer = nullptr;
}

// Copies text into the pack buffer with a top-bits byte after every complete
// group, and after a final incomplete one when packTail is set; answers the
// packed length.
static size_t PackGroups(const uint8_t *text, size_t m, bool packTail) {
  size_t out = 0, groupStart = 0;
  int count = 0;
  auto closeGroup = [&]() {
    uint8_t top = 0;
    for (int i = 0; i < count; ++i) {
      uint8_t &b = packBuffer[groupStart + i];
      if (b & 0x80) {
        b &= 0x7F;
        top |= static_cast<uint8_t>(0x40 >> i);
      }
    }
    packBuffer[out++] = top;
    groupStart = out;
    count = 0;
  };
  for (size_t i = 0; i < m; ++i) {
    packBuffer[out++] = text[i];
    if (++count == 7) closeGroup();
  }
  if (count > 0 && packTail) closeGroup();
  return out;
}

void PackVariant1(uint8_t *text, size_t *length) {
  size_t n = PackGroups(text, *length, false);
  packBuffer[n++] = 0;
  std::memcpy(text, packBuffer, n);
  *length = n;
}

void PackVariant2(uint8_t *text, size_t *length) {
  size_t n = PackGroups(text, *length, true);
  std::memcpy(text, packBuffer, n);
  *length = n;
}

void MaskBlock(uint8_t *text, size_t length, char *key) {
  for (char *k = key; *k; ++k) *k = static_cast<char>(*k | 0x80);
  size_t j = 0;
  for (size_t i = 0; i < length; ++i) {
    // An empty key leaves the text as it is.
    if (key[j] == '\0') {
      if (j == 0) return;
      j = 0;
    }
    text[i] ^= static_cast<uint8_t>(key[j++]);
  }
}

void EncodeBlock(uint8_t *block, size_t *length, char *key, int packing) {
  uint32_t crc = Crc32(block, *length);
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) block[*length + i] = hex[(crc >> (28 - 4 * i)) & 0xF];
  *length += 8;
  if (packing == 1) {
    PackVariant1(block, length);
  } else if (packing == 2) {
    PackVariant2(block, length);
  }
  MaskBlock(block, *length, key);
  block[(*length)++] = '\n';
  block[*length] = '\0';
}
