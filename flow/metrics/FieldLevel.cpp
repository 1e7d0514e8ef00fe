// Byte formats of metric field levels: the little-endian count-and-sum header and the value
// encodings of string fields (prefix-shared with the previous value), integer and double fields,
// and the timed entries of continuous metrics.
#include "flow/metrics/FieldLevel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flow/serialize/CompactInt.h"

namespace {

template <class Word>
void appendLittleEndian(std::string& out, Word value) {
	uint64_t bits = std::bit_cast<std::conditional_t<sizeof(Word) == 8, uint64_t, uint8_t>>(value);
	for (size_t i = 0; i < sizeof(Word); ++i)
		out.push_back(char(uint8_t(bits >> (8 * i))));
}

template <class Word>
Word readLittleEndian(BinaryReader& reader) {
	const uint8_t* at = reader.readBytes(int(sizeof(Word)));
	uint64_t bits = 0;
	for (size_t i = 0; i < sizeof(Word); ++i)
		bits |= uint64_t(at[i]) << (8 * i);
	return std::bit_cast<Word>(std::conditional_t<sizeof(Word) == 8, uint64_t, uint8_t>(bits));
}

} // namespace

template <class Sum>
void FieldHeaderBytes<Sum>::write(std::string& out) const {
	appendLittleEndian(out, version);
	appendLittleEndian(out, count);
	appendLittleEndian(out, sum);
}

template <class Sum>
void FieldHeaderBytes<Sum>::writeAt(std::string& out) const {
	std::string bytes;
	write(bytes);
	ASSERT(out.size() >= bytes.size());
	std::copy(bytes.begin(), bytes.end(), out.begin());
}

template <class Sum>
void FieldHeaderBytes<Sum>::readBytes(BinaryReader& reader) {
	version = readLittleEndian<uint8_t>(reader);
	ASSERT(version == 1);
	count = readLittleEndian<int64_t>(reader);
	sum = readLittleEndian<Sum>(reader);
}

template struct FieldHeaderBytes<int64_t>;
template struct FieldHeaderBytes<double>;

void FieldValueBlockEncoding<Standalone<StringRef>>::write(std::string& out, const Standalone<StringRef>& value) {
	int limit = std::min(value.size(), prev.size());
	int reuse = int(std::mismatch(value.begin(), value.begin() + limit, prev.begin()).first - value.begin());
	CompactInt(reuse).write(out);
	CompactInt(value.size() - reuse).write(out);
	out.append(reinterpret_cast<const char*>(value.begin()) + reuse, value.size() - reuse);
	prev = value;
}

Standalone<StringRef> FieldValueBlockEncoding<Standalone<StringRef>>::read(BinaryReader& reader) {
	CompactInt reuse = CompactInt::read(reader);
	CompactInt extra = CompactInt::read(reader);
	ASSERT(reuse.value >= 0 && extra.value >= 0 && reuse.value <= prev.size());
	int64_t size = int64_t(reuse.value) + extra.value;
	ASSERT(size < std::numeric_limits<int>::max());
	std::string value(reinterpret_cast<const char*>(prev.begin()), reuse.value);
	value.append(reinterpret_cast<const char*>(reader.readBytes(extra.value)), extra.value);
	prev = Standalone<StringRef>(StringRef(value));
	return prev;
}

void FieldValueBlockEncoding<double>::write(std::string& out, double value) {
	appendLittleEndian(out, value);
}

double FieldValueBlockEncoding<double>::read(BinaryReader& reader) {
	return readLittleEndian<double>(reader);
}

void appendCompactInt64(std::string& out, int64_t value) {
	uint64_t zigzag = (uint64_t(value) << 1) ^ uint64_t(value >> 63);
	while (zigzag >= 0x80) {
		out.push_back(char(uint8_t(zigzag) | 0x80));
		zigzag >>= 7;
	}
	out.push_back(char(uint8_t(zigzag)));
}

int64_t readCompactInt64(BinaryReader& reader) {
	uint64_t zigzag = 0;
	for (int shift = 0;; shift += 7) {
		uint8_t byte = *reader.readBytes(1);
		ASSERT(shift < 64);
		zigzag |= uint64_t(byte & 0x7f) << shift;
		if (!(byte & 0x80)) break;
	}
	return int64_t((zigzag >> 1) ^ (~(zigzag & 1) + 1));
}

void FieldValueBlockEncoding<int64_t>::write(std::string& out, int64_t value) {
	appendCompactInt64(out, int64_t(uint64_t(value) - uint64_t(prev)));
	prev = value;
}

int64_t FieldValueBlockEncoding<int64_t>::read(BinaryReader& reader) {
	prev = int64_t(uint64_t(prev) + uint64_t(readCompactInt64(reader)));
	return prev;
}

void FieldValueBlockEncoding<TimedValue<bool>>::write(std::string& out, const TimedValue<bool>& entry) {
	uint64_t mark = entry.time * 2 + uint64_t(entry.value);
	appendCompactInt64(out, int64_t(mark - prev));
	prev = mark;
}

TimedValue<bool> FieldValueBlockEncoding<TimedValue<bool>>::read(BinaryReader& reader) {
	prev += uint64_t(readCompactInt64(reader));
	return TimedValue<bool>{prev / 2, bool(prev & 1)};
}
