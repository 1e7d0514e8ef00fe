// crc32c: the CRC-32C (Castagnoli) checksum continued over more bytes, in hardware where the
// processor has SSE4.2. Page checksums of the file stack are taken with it.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of the bytes seen so far is `crc` (0 for none); the result covers `length` more.
uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t length);
