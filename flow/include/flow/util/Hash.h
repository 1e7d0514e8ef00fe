// hashlittle: the published lookup3 hash of a byte string. Its value lands in stored keys (the
// backup's mutation-log keys take their hash byte from it), so it must never change.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t hashlittle(const void* key, size_t length, uint32_t initval);
