// crc32c: the standard CRC-32C (Castagnoli) checksum, for mutation checksums and the value text of
// testing-storage-server traces.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues the checksum `crc` (0 to start) over `length` bytes.
uint32_t crc32c(uint32_t crc, const uint8_t* data, size_t length);
