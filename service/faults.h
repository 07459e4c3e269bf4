// The registration service's faults: what it does wrong on purpose, the same
// way in every run, for the tests and for host developers who try a caller
// against a service that refuses, falls silent, garbles, dawdles, hangs up
// or reads the blocks with another packing than the library's. A service
// without faults (the defaults) answers as the protocol says.
//
// Every count is per call; blocks are numbered from 1 in the order of the
// card, the end block included, and a block sent again after a NAK keeps
// its number.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <set>

namespace service {

// A NAK count of a fault script that never runs out.
constexpr int kAlways = std::numeric_limits<int>::max();

struct Faults {
  int packing = 1;                  // 1, the library's, or 2; any other value: the blocks are not packed
  uint32_t delay = 0;               // ms from the line feed of a text to its answer
  int loginNaks = 0;                // the first n login texts are NAKed, right or wrong
  bool silent = false;              // answers nothing at all
  bool silentAfterLogin = false;    // answers the login, then nothing
  int nakEachBlock = 0;             // every block is NAKed n times before its ACK
  std::map<int, int> nakBlock{};    // block -> NAKs before its ACK, in place of nakEachBlock
  int dropAfterBlock = 0;           // hangs up once the ACK of block n went out; 0 never
  std::set<int> garble{};           // answers of a call, from 0, sent garbled
  uint8_t garbleMask = 0x40;        // a garbled answer has every byte exclusive-or'ed with it
  std::map<int, uint32_t> late{};   // answers of a call, from 0 -> ms later than the delay says;
                                    // the answers keep their order, so those behind wait too
  int silentFrom = kAlways;         // answers of a call from this one on are never sent
};

}   // namespace service
