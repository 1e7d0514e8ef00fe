// The binary form's out-of-line parts: the growth of a BinaryWriter's buffer.
#include "flow/serialize/BinaryWriter.h"

#include <limits>

void BinaryWriter::grow(int64_t needed) {
	int64_t next;
	if (needed <= 480)
		next = 480;
	else if (needed <= 4064)
		next = 4064;
	else if (needed < 2 * int64_t(allocated))
		next = 2 * int64_t(allocated);
	else
		next = needed;
	checkArenaAllocationSize(size_t(next));
	Arena fresh((size_t(next)));
	auto* bytes = static_cast<uint8_t*>(fresh.allocate(int(next)));
	if (size) std::memcpy(bytes, data, size);
	arena = std::move(fresh);
	data = bytes;
	allocated = int(next);
}
