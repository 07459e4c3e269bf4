// The library's own SHA-256, against the known digests of FIPS 180-4's
// examples and of data whose padding falls on either side of a block's end,
// taken whole and in pieces of every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shared/sha256.h"

namespace {

// Turns each digest byte into two lowercase digits, zero-padded so that 0x0a gives "0a" and the
// text comes to 64 characters for a 32-byte digest. The three chars of pair hold two digits and
// the terminating null.
std::string Hex(const uint8_t digest[kSha256Size]) {
  std::string hex;
  char pair[3];
  for (uint32_t i = 0; i < kSha256Size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Takes the one-call path through Sha256Of; the tests in pieces go through Begin, Add and End
// instead and must reach the same digests.
std::string DigestOf(const std::string &data) {
  uint8_t digest[kSha256Size];
  Sha256Of(data.data(), uint32_t(data.size()), digest);
  return Hex(digest);
}

// Bytes 0, 1, ... 250, 0, 1, ...: every byte value but a few, no text.
std::string Counting(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data += char(i % 251);
  return data;
}

struct Vector {
  std::string data;
  const char *digest;
};

// Padding adds at least nine bytes, one marker and an eight-byte length. So 55 bytes fill one
// 64-byte block exactly while 56 spill into a second, and 119 fill two while 120 need a third. 63,
// 64 and 65 straddle the block's end itself.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {Counting(55), "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
    {Counting(56), "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
    {Counting(63), "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
    {Counting(64), "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
    {Counting(65), "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    {Counting(119), "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
    {Counting(120), "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
};

TEST(Sha256Test, KnownDigestsWhole) {
  for (const Vector &v : kVectors) EXPECT_EQ(DigestOf(v.data), v.digest) << v.data.size() << " bytes";
}

TEST(Sha256Test, KnownDigestsInPieces) {
  for (const Vector &v : kVectors) {
    // Running to 70 covers pieces shorter than a block, exactly 64 bytes, and longer, where one
    // call both completes a block and leaves a remainder.
    for (size_t piece = 1; piece <= 70; ++piece) {
      Sha256 s;
      Sha256Begin(&s);
      // Empty data never enters this loop, so End then follows Begin directly.
      for (size_t at = 0; at < v.data.size(); at += piece) {
        // The last piece may be short: 65 bytes in pieces of 64 go in as 64 and then 1.
        size_t n = v.data.size() - at < piece ? v.data.size() - at : piece;
        Sha256Add(&s, v.data.data() + at, uint32_t(n));
      }
      uint8_t digest[kSha256Size];
      Sha256End(&s, digest);
      EXPECT_EQ(Hex(digest), v.digest) << v.data.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha256Test, AMillionA) {
  std::string thousand(1000, 'a');
  Sha256 s;
  Sha256Begin(&s);
  // 1000 is not a multiple of 64, so calls keep starting at different offsets within a block.
  for (int i = 0; i < 1000; ++i) Sha256Add(&s, thousand.data(), uint32_t(thousand.size()));
  uint8_t digest[kSha256Size];
  Sha256End(&s, digest);
  EXPECT_EQ(Hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}   // namespace
