// Block encoding: a block of card data becomes one line with its CRC-32
// text, spread over seven-bit bytes, masked with the key from the login and
// ended by a line feed.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t Crc32(const uint8_t *data, size_t length);

// block holds length data bytes, with room for twice the block size; on
// return it holds the encoded block (terminator included, then a NUL not
// counted) and length its size. key is changed: bit 7 of every character set.
void EncodeBlock(uint8_t *block, size_t *length, char *key, int packing);

int PackBufferAlloc(int32_t blocksize);   // 0, or 105 when there is no memory
void PackBufferFree();

void PackVariant1(uint8_t *text, size_t *length);
void PackVariant2(uint8_t *text, size_t *length);
void MaskBlock(uint8_t *text, size_t length, char *key);
