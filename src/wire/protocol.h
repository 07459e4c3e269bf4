// What the library and the registration service agree on besides the bytes
// of each exchange: the client code that starts every customer code, and
// how many card bytes one block carries.
#pragma once
#include <cstdint>

// The client code that starts every customer code and login line.
inline constexpr char kClientCode[] = "081";

// The most card bytes a block of blocksize bytes carries: the block also
// holds its CRC text and the line feed, and packing spreads seven bytes over
// eight.
constexpr int32_t BlockCapacity(int32_t blocksize, int32_t packing) {
  return packing ? blocksize - blocksize / 8 - 9 : blocksize - 9;
}
