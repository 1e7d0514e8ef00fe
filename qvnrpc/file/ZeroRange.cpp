// The chunked fill behind the default zero-fill.
#include "qvnrpc/file/ZeroRange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"

namespace {

struct FreeBuffer {
	void operator()(uint8_t* p) const { std::free(p); }
};

} // namespace

Future<Void> zeroRangeHelper(Reference<IAsyncFile> file, int64_t offset, int64_t length, int fillByte) {
	// Aligned to its size, so every chunk keeps the block alignment unbuffered files demand.
	std::unique_ptr<uint8_t, FreeBuffer> fill(static_cast<uint8_t*>(std::aligned_alloc(ONE_MEGABYTE, ONE_MEGABYTE)));
	if (!fill) outOfMemory();
	std::memset(fill.get(), fillByte, ONE_MEGABYTE);
	int64_t position = offset;
	while (offset + length - position > 0) {
		int chunkLength = int(std::min(offset + length - position, ONE_MEGABYTE));
		Future<Void> written = file->write(fill.get(), chunkLength, position);
		co_await written;
		position += chunkLength;
		Future<Void> turn = yield();
		co_await turn;
	}
	co_return Void();
}
