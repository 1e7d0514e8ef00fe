// The compression filters that stored data may name. Only NONE is supported: it copies the bytes
// unchanged. Every other filter is refused with not_implemented.
#pragma once

#include <string>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"

// One row per filter: name and value. Adding a filter here names it; supporting it is separate.
#define QVN_COMPRESSION_FILTERS(X)                                                                                     \
	X(NONE, 0)                                                                                                         \
	X(ZSTD, 1)

enum class CompressionFilter {
#define QVN_COMPRESSION_FILTER_ENUM(name, value) name = value,
	QVN_COMPRESSION_FILTERS(QVN_COMPRESSION_FILTER_ENUM)
#undef QVN_COMPRESSION_FILTER_ENUM
};

struct CompressionUtils {
	// Throws not_implemented unless the filter is supported.
	static void checkFilterSupported(CompressionFilter filter);
	// Results are allocated in `arena` and live as long as it does.
	static StringRef compress(CompressionFilter filter, StringRef data, Arena& arena);
	static StringRef compress(CompressionFilter filter, StringRef data, int level, Arena& arena);
	static StringRef decompress(CompressionFilter filter, StringRef data, Arena& arena);
	static int defaultLevel(CompressionFilter filter);
	// A supported filter; draws a random number only when there is more than one.
	static CompressionFilter randomFilter();
	// The filter's name, supported or not; not_implemented for a value outside the table.
	static std::string toString(CompressionFilter filter);
};
