// The decoder: what the login and the encoder write, read back. A login text
// taken apart into its fields, a block's line unmasked, unpacked and checked
// against its CRC text. It tells why a line is not what it should be and
// decides nothing: what a line means in its call is the service's. The DLL
// only writes, and leaves it out.
#pragma once
#include <cstddef>
#include <string>

// The library builds the login line (fields up to the version) in 80 bytes
// with its NUL; a longer one, or a version that fills it, no library sent.
inline constexpr size_t kMostLoginLine = 79;
inline constexpr size_t kMostLoginText = kMostLoginLine + 1 + 8;   // the blank and the CRC text

// Why a login text is not one.
enum class LoginFlaw {
  kNone,              // a login text with the right CRC
  kTooLong,           // a login line longer than kMostLoginLine
  kNotLogin,          // not in the form of the login text (wire/login_text.h)
  kLoginCrc,          // the CRC text is not that of its line
  kClientCode,        // the customer code does not start with the client code
  kCustomerTooLong,   // the customer code has more than 14 characters
  kProtocol,          // a protocol number not from 2 to 13
  kBlockSize,         // a block size not from 128 to 2048
};

struct LoginFields {
  std::string customer;   // "0814711": the client code and the customer number
  int protocol = 0;
  int blocksize = 0;
  std::string version;   // between the parentheses, "1.6"
  std::string crc;       // the CRC text, which the key of the blocks is made of
};

// Reads a login text without its line feed. Fields are found from the
// right, so a customer number may hold any mark; *fields is only written
// for a text without a flaw.
LoginFlaw ReadLogin(const std::string &text, LoginFields *fields);

// The key that masks the blocks, from the login's CRC text: bit 7 set in
// every character, as MaskBlock sets it.
std::string BlockKey(const std::string &crc);
// Undoes MaskBlock: every byte exclusive-or'ed with the key's in turn.
void Unmask(std::string *line, const std::string &key);

// Why a block's line, unmasked, is not a block.
enum class BlockFlaw {
  kNone,          // a block with its data and the right CRC text
  kUnpack,        // a text that the packing cannot have made
  kTooShort,      // too short to carry its CRC text
  kTooMuchData,   // more data than its block size holds
  kBlockCrc,      // the CRC text is not that of its data
};

// Undoes the seven-bit packing of the given variant (1 or 2; any other
// value: not packed); answers false for a text that the packing cannot
// have made (a length no input gives, a bit set that the packing clears,
// variant 1's final byte not 0).
bool Unpack(const std::string &packed, int variant, std::string *text);
// Reads a block's line, unmasked, as a block with at most `most` bytes of
// data: its data and CRC text in *text.
BlockFlaw ReadBlock(const std::string &packed, int packing, int most, std::string *text);
// The longest line, line feed excluded, that a block of blocksize bytes
// with the most data it carries takes under the packing.
size_t LongestBlock(int blocksize, int packing);

// The CRC-32 of text in lowercase hexadecimal: padded to 8 digits, as a
// block carries it, or without leading zeros, as the login does.
std::string CrcText(const std::string &text, bool padded);
