// What the library and the registration service agree on besides the bytes
// of each exchange: the words a service says first on a network call, the
// client code that starts every customer code, and how many card bytes one
// block carries.
#pragma once
#include <cstdint>
#include <string_view>

// On a call over the network the service speaks first: the word that it
// takes the call, or, with every line taken, the word before it closes. A
// modem's caller hears neither: the network modem answers the dial with it.
inline constexpr char kReadyWord[] = "READY";
inline constexpr char kBusyWord[] = "BUSY";
// A service that greets no caller (one of release 1.6) is taken once it had
// this long to say BUSY, in milliseconds after the connection opened.
inline constexpr uint32_t kGreetingWaitMs = 1000;

// Whether heard may still grow into one of the service's first words.
inline bool MayBeAFirstWord(std::string_view heard) {
  for (std::string_view word : {std::string_view(kReadyWord), std::string_view(kBusyWord)})
    if (heard.size() < word.size() && word.substr(0, heard.size()) == heard) return true;
  return false;
}

// The client code that starts every customer code and login line.
inline constexpr char kClientCode[] = "081";

// The most card bytes a block of blocksize bytes carries: the block also
// holds its CRC text and the line feed, and packing spreads seven bytes over
// eight.
constexpr int32_t BlockCapacity(int32_t blocksize, int32_t packing) {
  return packing ? blocksize - blocksize / 8 - 9 : blocksize - 9;
}
