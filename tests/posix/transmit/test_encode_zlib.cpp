// Block encoding against an independent CRC-32: zlib's. Random blocks are
// encoded, then unmasked and unpacked here, and their CRC text compared.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wire/encode.h"

namespace {

// Undoes the masking and the packing of one line (without its line feed).
std::vector<uint8_t> Decode(std::vector<uint8_t> line, const std::string &key, int packing) {
  // The mask lies over the packed bytes, so it comes off the whole line before any unpacking. The
  // key repeats along the line, each of its bytes with the top bit set.
  for (size_t i = 0; i < line.size(); ++i) line[i] ^= static_cast<uint8_t>(key[i % key.size()] | 0x80);
  size_t body = line.size();
  // Packing 1 closes the line with a byte that unmasks to 0. It carries no text, so it stays out
  // of the body.
  if (packing == 1) {
    EXPECT_EQ(line.back(), 0);
    --body;
  }
  std::vector<uint8_t> text;
  size_t i = 0;
  while (i < body) {
    size_t n = std::min<size_t>(8, body - i);
    if (packing == 1 && n < 8) {   // the tail, as it is
      text.insert(text.end(), line.begin() + i, line.begin() + body);
      break;
    }
    uint8_t top = line[i + n - 1];
    // The last byte of a group holds the top bits of those before it, 0x40 for the first and 0x01
    // for the seventh. With 0x50, the first and third bytes get 0x80 back.
    for (size_t j = 0; j + 1 < n; ++j) text.push_back(line[i + j] | ((top & (0x40 >> j)) ? 0x80 : 0));
    i += n;
  }
  return text;
}

TEST(EncodeZlibTest, CrcMatchesZlib) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(random() % 3000);
    for (uint8_t &b : data) b = static_cast<uint8_t>(random());
    EXPECT_EQ(Crc32(data.data(), data.size()), crc32(0, data.data(), static_cast<uInt>(data.size())));
  }
}

TEST(EncodeZlibTest, RandomBlocksDecodeToTheirDataAndZlibsCrcText) {
  std::mt19937 random(11);
  for (int packing : {1, 2}) {
    for (int blocksize : {128, 200, 1024, 2048}) {
      ASSERT_EQ(PackBufferAlloc(blocksize), 0);
      // For 128 this is 128 - 16 - 9 = 103. With 8 bytes of CRC text that makes 111, which packing
      // 2 turns into 127 bytes, and the line feed makes 128.
      int most = blocksize - blocksize / 8 - 9;
      for (int round = 0; round < 40; ++round) {
        std::vector<uint8_t> data(random() % (most + 1));
        for (uint8_t &b : data) b = static_cast<uint8_t>(random());
        char key[12];
        std::snprintf(key, sizeof key, "%x", static_cast<unsigned>(random()));
        // EncodeBlock gets the key in a writable buffer. Decoding uses a copy made beforehand, so
        // it doesn't depend on what the encoder leaves there.
        std::string plainKey = key;

        std::vector<uint8_t> block(2 * blocksize + 1);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!data.empty()) std::memcpy(block.data(), data.data(), data.size());
        size_t length = data.size();
        EncodeBlock(block.data(), &length, key, packing);
        ASSERT_LE(length, static_cast<size_t>(blocksize) + 1);
        ASSERT_EQ(block[length - 1], '\n');

        std::vector<uint8_t> text =
            Decode(std::vector<uint8_t>(block.begin(), block.begin() + length - 1), plainKey, packing);
        ASSERT_EQ(text.size(), data.size() + 8);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), text.begin()));
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(std::string(text.end() - 8, text.end()), crc);
      }
      PackBufferFree();
    }
  }
}

}   // namespace
