// The decoder against the writers it reads: every block the encoder makes,
// and the login text as the library formats it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "status/format.h"
#include "wire/decode.h"
#include "wire/encode.h"
#include "wire/login_text.h"
#include "wire/protocol.h"

namespace {

// Every block length up to the capacity, with bytes of every value, read
// back: the data whole, and the line never longer than LongestBlock says,
// which is what the service keeps of a line.
TEST(DecodeTest, ReadsBackEveryBlockTheEncoderWrites) {
  const std::string crc = "9ae0daaf";   // a login's CRC text, the key
  for (int blocksize : {128, 1024}) {
    ASSERT_EQ(PackBufferAlloc(blocksize), 0);
    for (int packing : {0, 1, 2}) {
      const int most = BlockCapacity(blocksize, packing);
      size_t longest = 0;
      for (int length = 0; length <= most; ++length) {
        SCOPED_TRACE(std::to_string(blocksize) + " bytes, packing " + std::to_string(packing) + ", " +
                     std::to_string(length) + " of data");
        std::string data;
        for (int i = 0; i < length; ++i) data += static_cast<char>((i * 37 + length) & 0xFF);
        std::vector<uint8_t> block(2 * static_cast<size_t>(blocksize) + 2);
        std::memcpy(block.data(), data.data(), data.size());
        size_t size = data.size();
        std::string key = crc;
        EncodeBlock(block.data(), &size, key.data(), packing);
        ASSERT_EQ(block[size - 1], '\n');
        std::string line(reinterpret_cast<const char *>(block.data()), size - 1), text;
        longest = std::max(longest, line.size());
        Unmask(&line, BlockKey(crc));
        ASSERT_EQ(ReadBlock(line, packing, most, &text), BlockFlaw::kNone);
        EXPECT_EQ(text.substr(0, text.size() - 8), data);
      }
      EXPECT_EQ(longest, LongestBlock(blocksize, packing));
    }
    PackBufferFree();
  }
}

// The login text as the library's formatter writes it, read into its fields;
// the line at the most the library's buffer holds is read, one more refused.
TEST(DecodeTest, ReadsTheLoginTheLibraryWrites) {
  // The last one's line is 79 bytes.
  const struct {
    std::string customer, version;
  } cases[] = {
      {"081A12", "1.6"},
      {"0814711", "1.6"},
      {"08112345678901", "1.6.0" + std::string(50, '0')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.customer);
    char line[96], crc[9], text[112];
    FormatTextArgs(line, sizeof line, kLoginLineFormat, c.customer.c_str(), kProtocolMark, 2, kBlockSizeMark, 1024,
                   kVersionMark, c.version.c_str());
    FormatTextArgs(crc, sizeof crc, kLoginCrcFormat, Crc32(reinterpret_cast<const uint8_t *>(line), std::strlen(line)));
    FormatTextArgs(text, sizeof text, kLoginTextFormat, line, crc);
    std::string heard = text;
    ASSERT_EQ(heard.back(), '\n');
    heard.pop_back();
    LoginFields fields;
    ASSERT_EQ(ReadLogin(heard, &fields), LoginFlaw::kNone) << heard;
    EXPECT_EQ(fields.customer, c.customer);
    EXPECT_EQ(fields.protocol, 2);
    EXPECT_EQ(fields.blocksize, 1024);
    EXPECT_EQ(fields.version, c.version);
    EXPECT_EQ(fields.crc, crc);
    EXPECT_LE(std::strlen(line), kMostLoginLine);
  }
  std::string longer = std::string("08112345678901!2#1024$(1.6.0") + std::string(51, '0') + ")";
  ASSERT_EQ(longer.size(), kMostLoginLine + 1);
  LoginFields fields;
  EXPECT_EQ(ReadLogin(longer + " " + CrcText(longer, false), &fields), LoginFlaw::kTooLong);
}

}   // namespace
