// CompressionUtils: NONE round-trips bytes unchanged; every other filter is refused.
#include "flow/serialize/CompressionUtils.h"

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/memory/Standalone.h"
#include "flow/trace/Trace.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/CompressionUtils/noCompression") {
	Arena arena;
	int length = deterministicRandom()->uniformInt(512, 1024);
	auto* bytes = new (arena) uint8_t[length];
	deterministicRandom()->fillBytes(bytes, length);
	StringRef uncompressed(bytes, length);

	Standalone<StringRef> compressed = CompressionUtils::compress(CompressionFilter::NONE, uncompressed, arena);
	ASSERT_EQ(compressed.compare(uncompressed), 0);
	StringRef verify = CompressionUtils::decompress(CompressionFilter::NONE, compressed, arena);
	ASSERT_EQ(verify.compare(uncompressed), 0);
	TraceEvent("NoCompressionDone");
	co_return Void();
}

TEST_CASE("/CompressionUtils/filters") {
	Arena arena;
	ASSERT(CompressionUtils::compress(CompressionFilter::NONE, StringRef(), 5, arena).empty());
	ASSERT_EQ(CompressionUtils::defaultLevel(CompressionFilter::NONE), -1);
	ASSERT_EQ(CompressionUtils::toString(CompressionFilter::NONE), "NONE");
	ASSERT_EQ(CompressionUtils::toString(CompressionFilter::ZSTD), "ZSTD");
	ASSERT_EQ(errorCodeOf([] { CompressionUtils::toString(CompressionFilter(7)); }), error_code_not_implemented);

	int64_t before = arena.getSize();
	ASSERT_EQ(errorCodeOf([&] { CompressionUtils::compress(CompressionFilter::ZSTD, "abc"_sr, arena); }),
	          error_code_not_implemented);
	ASSERT_EQ(errorCodeOf([&] { CompressionUtils::decompress(CompressionFilter::ZSTD, "abc"_sr, arena); }),
	          error_code_not_implemented);
	ASSERT_EQ(errorCodeOf([] { CompressionUtils::defaultLevel(CompressionFilter::ZSTD); }), error_code_not_implemented);
	ASSERT_EQ(arena.getSize(), before);

	// One supported filter: chosen without a random draw.
	uint64_t next = deterministicRandom()->peekNext();
	ASSERT(CompressionUtils::randomFilter() == CompressionFilter::NONE);
	ASSERT_EQ(deterministicRandom()->peekNext(), next);
	co_return Void();
}
