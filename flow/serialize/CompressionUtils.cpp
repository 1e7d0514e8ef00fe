// The filter table's names and the supported set, which holds exactly NONE.
#include "flow/serialize/CompressionUtils.h"

#include <set>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"

namespace {

const std::set<CompressionFilter>& supportedFilters() {
	static const std::set<CompressionFilter> filters = [] {
		std::set<CompressionFilter> filters = {CompressionFilter::NONE};
		ASSERT_GE(filters.size(), 1);
		return filters;
	}();
	return filters;
}

StringRef copyInto(StringRef data, Arena& arena) {
	return StringRef(arena, data);
}

} // namespace

void CompressionUtils::checkFilterSupported(CompressionFilter filter) {
	if (!supportedFilters().count(filter)) throw not_implemented();
}

StringRef CompressionUtils::compress(CompressionFilter filter, StringRef data, Arena& arena) {
	return compress(filter, data, defaultLevel(filter), arena);
}

StringRef CompressionUtils::compress(CompressionFilter filter, StringRef data, int, Arena& arena) {
	checkFilterSupported(filter);
	if (filter == CompressionFilter::NONE) return copyInto(data, arena);
	throw internal_error();
}

StringRef CompressionUtils::decompress(CompressionFilter filter, StringRef data, Arena& arena) {
	checkFilterSupported(filter);
	if (filter == CompressionFilter::NONE) return copyInto(data, arena);
	throw internal_error();
}

int CompressionUtils::defaultLevel(CompressionFilter filter) {
	checkFilterSupported(filter);
	if (filter == CompressionFilter::NONE) return -1;
	throw internal_error();
}

CompressionFilter CompressionUtils::randomFilter() {
	ASSERT_GE(supportedFilters().size(), 1);
	std::vector<CompressionFilter> filters(supportedFilters().begin(), supportedFilters().end());
	ASSERT_GE(filters.size(), 1);
	CompressionFilter res =
	    filters.size() == 1 ? filters[0] : filters[deterministicRandom()->uniformInt(0, int(filters.size()))];
	ASSERT(supportedFilters().find(res) != supportedFilters().end());
	return res;
}

std::string CompressionUtils::toString(CompressionFilter filter) {
	switch (filter) {
#define QVN_COMPRESSION_FILTER_NAME(name, value)                                                                       \
	case CompressionFilter::name:                                                                                      \
		return #name;
		QVN_COMPRESSION_FILTERS(QVN_COMPRESSION_FILTER_NAME)
#undef QVN_COMPRESSION_FILTER_NAME
	}
	throw not_implemented();
}
