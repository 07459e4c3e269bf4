// Block encoding: CRC-32 text, seven-bit packing, masking, line feed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"
#include "wire/encode.h"

namespace {

const uint8_t *Bytes(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PackBufferAlloc(kBlockSize), 0); }
  void TearDown() override { PackBufferFree(); }

  // Encodes data with packing and key (unmasked if key is empty) and answers
  // the bytes that would go on the line.
  std::vector<uint8_t> Encode(const std::vector<uint8_t> &data, int packing, const char *key) {
    std::vector<uint8_t> block(2 * kBlockSize + 1);
    if (!data.empty()) std::memcpy(block.data(), data.data(), data.size());
    size_t length = data.size();
    std::strncpy(keyBuffer, key, sizeof keyBuffer - 1);
    EncodeBlock(block.data(), &length, keyBuffer, packing);
    EXPECT_EQ(block[length], 0) << "a NUL follows the block";
    return std::vector<uint8_t>(block.begin(), block.begin() + length);
  }

  static constexpr int kBlockSize = 128;
  char keyBuffer[12] = {};
};

TEST(Crc32Test, CheckValues) {
  EXPECT_EQ(Crc32(Bytes("123456789"), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  EXPECT_EQ(Crc32(Bytes("a"), 1), 0xE8B7BE43u);
}

TEST_F(EncodeTest, PackedSizes) {
  struct Case {
    size_t data;
    int packing;
    size_t onLine;
  } cases[] = {
      {0, 1, 11},                  // the end block: 8 CRC characters, 9 packed, the final 0, the line feed
      {7, 1, 19},                  // 15 bytes: two groups become 16, the 15th stays, the final 0
      {7, 2, 19},                  // the 15th byte gets its own top-bits byte instead
      {103, 1, 128},               // a full block of 128: exactly the block size
      {0, 2, 11},                  // 8 bytes: a group of 7 and one byte with its top-bits byte
      {6, 2, 17},                  // 14 bytes: two complete groups, nothing after them
      {6, 1, 18},    {5, 0, 14},   // no packing: data, CRC text, line feed
      {5, 9, 14},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> data(c.data, 'x');
    EXPECT_EQ(Encode(data, c.packing, "").size(), c.onLine) << c.data << " bytes, variant " << c.packing;
  }
}

TEST_F(EncodeTest, TheEndBlockIsTheCrcTextOfNothing) {
  std::vector<uint8_t> line = Encode({}, 1, "");
  std::vector<uint8_t> expected = {'0', '0', '0', '0', '0', '0', '0', 0, '0', 0, '\n'};
  EXPECT_EQ(line, expected);
}

TEST_F(EncodeTest, TopBitsMoveIntoTheGroupsLastByte) {
  // 0xE9 third in a complete group: 0x69 there, value 16 in the top-bits byte.
  std::vector<uint8_t> line = Encode({'a', 'b', 0xE9, 'c', 'd', 'e', 'f'}, 1, "");
  EXPECT_EQ(line[2], 0x69);
  EXPECT_EQ(line[7], 16);
  // The final incomplete group of an encoded block is CRC text, so packing
  // is looked at on its own here: variant 1 keeps such a group as it is...
  uint8_t text[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE9};
  size_t length = 9;
  PackVariant1(text, &length);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(text[9], 0xE9);
  EXPECT_EQ(text[10], 0);
  // ...and variant 2 moves its top bits into a byte of its own.
  uint8_t text2[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE9};
  length = 9;
  PackVariant2(text2, &length);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(text2[9], 0x69);
  EXPECT_EQ(text2[10], 0x20);
}

TEST_F(EncodeTest, CrcTextIsPaddedLowercaseHex) {
  std::vector<uint8_t> data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  std::vector<uint8_t> line = Encode(data, 0, "");
  EXPECT_EQ(std::string(line.begin() + 9, line.end() - 1), "cbf43926");
}

TEST_F(EncodeTest, LeadingZerosOfTheCrcAreKept) {
  // Find data whose CRC-32 has four leading hexadecimal zeros.
  std::vector<uint8_t> data(4);
  for (uint32_t n = 0;; ++n) {
    std::memcpy(data.data(), &n, 4);
    if (Crc32(data.data(), 4) < 0x10000u) break;
  }
  char expected[9];
  std::snprintf(expected, sizeof expected, "%08x", Crc32(data.data(), 4));
  ASSERT_EQ(std::string(expected, 4), "0000");
  std::vector<uint8_t> line = Encode(data, 0, "");
  EXPECT_EQ(std::string(line.begin() + 4, line.end() - 1), expected);
}

TEST_F(EncodeTest, MaskingRepeatsTheKeyAndStartsAgainEachBlock) {
  std::vector<uint8_t> data(20, 'A');
  std::vector<uint8_t> plain = Encode(data, 0, "");
  std::vector<uint8_t> one = Encode(data, 0, "7");
  for (size_t i = 0; i + 1 < plain.size(); ++i) EXPECT_EQ(one[i], plain[i] ^ ('7' | 0x80)) << i;
  EXPECT_EQ(one.back(), '\n') << "the line feed is not masked";

  const char *key = "1a2b3c4d";
  std::vector<uint8_t> eight = Encode(data, 0, key);
  for (size_t i = 0; i + 1 < plain.size(); ++i) EXPECT_EQ(eight[i], plain[i] ^ (key[i % 8] | 0x80)) << i;
}

TEST_F(EncodeTest, TheKeyBufferKeepsItsTopBitsAndMasksTheSameNextTime) {
  std::vector<uint8_t> data(30, 'z');
  std::vector<uint8_t> block(2 * kBlockSize + 1);
  char key[12] = "9f3";
  std::vector<std::vector<uint8_t>> lines;
  for (int round = 0; round < 2; ++round) {
    if (!data.empty()) std::memcpy(block.data(), data.data(), data.size());
    size_t length = data.size();
    EncodeBlock(block.data(), &length, key, 1);
    lines.emplace_back(block.begin(), block.begin() + length);
  }
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(static_cast<uint8_t>(key[0]), '9' | 0x80);
  for (size_t i = 0; i + 1 < lines[0].size(); ++i) EXPECT_TRUE(lines[0][i] & 0x80) << i;
}

TEST(PackBufferTest, AllocationFailureAnswers105) {
  HeapProbe heap;
  heap.FailAt(1);
  EXPECT_EQ(PackBufferAlloc(128), 105);
  PackBufferFree();
  EXPECT_EQ(PackBufferAlloc(2048), 0);
  PackBufferFree();
  EXPECT_EQ(heap.Outstanding(), 0);
}

}   // namespace
