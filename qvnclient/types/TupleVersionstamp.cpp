// The versionstamp value of tuple elements.
#include "qvnclient/types/TupleVersionstamp.h"

#include "flow/actor/Error.h"

namespace {
int64_t readBigEndian(const uint8_t* bytes, int count) {
	uint64_t value = 0;
	for (int i = 0; i < count; ++i)
		value = (value << 8) | bytes[i];
	return int64_t(value);
}
} // namespace

TupleVersionstamp::TupleVersionstamp(StringRef bytes) {
	if (bytes.size() != LENGTH) throw invalid_versionstamp_size();
	data = Standalone<StringRef>(bytes);
}

int64_t TupleVersionstamp::getVersion() const {
	return readBigEndian(data.begin(), 8);
}

int16_t TupleVersionstamp::getBatchNumber() const {
	return int16_t(readBigEndian(data.begin() + 8, 2));
}

int16_t TupleVersionstamp::getUserVersion() const {
	return int16_t(readBigEndian(data.begin() + 10, 2));
}
