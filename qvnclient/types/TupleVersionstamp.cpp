// The versionstamp value of tuple elements.
#include "qvnclient/types/TupleVersionstamp.h"

#include "flow/actor/Error.h"
#include "flow/util/BigEndian.h"

TupleVersionstamp::TupleVersionstamp(StringRef bytes) {
	if (bytes.size() != LENGTH) throw invalid_versionstamp_size();
	data = Standalone<StringRef>(bytes);
}

int64_t TupleVersionstamp::getVersion() const {
	return int64_t(readBigEndian<uint64_t>(data.begin()));
}

int16_t TupleVersionstamp::getBatchNumber() const {
	return int16_t(readBigEndian<uint16_t>(data.begin() + 8));
}

int16_t TupleVersionstamp::getUserVersion() const {
	return int16_t(readBigEndian<uint16_t>(data.begin() + 10));
}
