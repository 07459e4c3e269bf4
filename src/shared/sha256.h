// SHA-256 of our own, for the pinned certificate of a TLS service: the
// system's digests are missing on the oldest Windows the library loads on,
// so the one the pin is checked with is the same code everywhere.
#pragma once
#include <cstdint>

constexpr uint32_t kSha256Size = 32;

struct Sha256 {
  uint32_t state[8];
  uint64_t length;     // bytes taken so far
  uint8_t block[64];   // the part of a block not yet digested
};

void Sha256Begin(Sha256 *s);
void Sha256Add(Sha256 *s, const void *data, uint32_t length);
void Sha256End(Sha256 *s, uint8_t digest[kSha256Size]);
// The digest of one piece of data at once.
void Sha256Of(const void *data, uint32_t length, uint8_t digest[kSha256Size]);
