// Packing and unpacking of tuples. Unpacking finds every element's offset once; getters then read
// one element and check its length before reading, since packed tuples come from storage.
#include "qvnclient/types/Tuple.h"

#include <bit>
#include <cinttypes>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/util/BigEndian.h"
#include "flow/util/Format.h"

namespace {
constexpr uint8_t NULL_CODE = 0x00;
constexpr uint8_t BYTES_CODE = 0x01;
constexpr uint8_t STRING_CODE = 0x02;
constexpr uint8_t NEG_INT_START = 0x0C;
constexpr uint8_t INT_ZERO_CODE = 0x14;
constexpr uint8_t POS_INT_END = 0x1C;
constexpr uint8_t FLOAT_CODE = 0x20;
constexpr uint8_t DOUBLE_CODE = 0x21;
constexpr uint8_t FALSE_CODE = 0x26;
constexpr uint8_t TRUE_CODE = 0x27;
constexpr uint8_t VERSIONSTAMP_96_CODE = 0x33;

bool isIntCode(uint8_t code) {
	return code >= NEG_INT_START && code <= POS_INT_END;
}

// Order-preserving form of IEEE bits: flip the sign of positives, every bit of negatives.
template <class Bits>
Bits orderedBits(Bits bits) {
	constexpr Bits sign = Bits(1) << (sizeof(Bits) * 8 - 1);
	return (bits & sign) ? ~bits : (bits ^ sign);
}
template <class Bits>
Bits unorderedBits(Bits stored) {
	constexpr Bits sign = Bits(1) << (sizeof(Bits) * 8 - 1);
	return (stored & sign) ? (stored ^ sign) : ~stored;
}
} // namespace

Tuple::Tuple(StringRef bytes, bool skipIncomplete, bool acceptUserTypes) {
	data.append(data.arena(), bytes.begin(), bytes.size());
	const size_t size = data.size();
	size_t pos = 0;
	while (pos < size) {
		offsets.push_back(pos);
		const uint8_t c = data[pos];
		if (c == NULL_CODE || c == FALSE_CODE || c == TRUE_CODE) {
			pos += 1;
		} else if (c == BYTES_CODE || c == STRING_CODE) {
			++pos;
			while (pos + 1 < size) {
				if (data[pos] != 0)
					pos += 1;
				else if (data[pos + 1] == 0xFF)
					pos += 2;
				else
					break;
			}
			pos += 1;
		} else if (isIntCode(c)) {
			pos += 1 + std::abs(int(c) - INT_ZERO_CODE);
		} else if (c == FLOAT_CODE) {
			pos += 1 + sizeof(float);
		} else if (c == DOUBLE_CODE) {
			pos += 1 + sizeof(double);
		} else if (c == VERSIONSTAMP_96_CODE) {
			pos += 1 + TupleVersionstamp::LENGTH;
		} else if (isUserType(c) && acceptUserTypes) {
			pos = size;
		} else {
			throw invalid_tuple_data_type();
		}
	}
	if (pos > size && skipIncomplete) offsets.pop_back();
}

Tuple Tuple::unpack(StringRef bytes, bool skipIncomplete) {
	return Tuple(bytes, skipIncomplete, false);
}

Tuple Tuple::unpackUserType(StringRef bytes, bool skipIncomplete) {
	return Tuple(bytes, skipIncomplete, true);
}

Tuple& Tuple::append(StringRef str, bool utf8) {
	offsets.push_back(data.size());
	const uint8_t code = utf8 ? STRING_CODE : BYTES_CODE;
	appendBytes(&code, 1);
	const uint8_t escape = 0xFF;
	const uint8_t* run = str.begin();
	for (const uint8_t* p = str.begin(); p != str.end(); ++p) {
		if (*p == 0) {
			appendBytes(run, int(p - run) + 1);
			appendBytes(&escape, 1);
			run = p + 1;
		}
	}
	appendBytes(run, int(str.end() - run));
	const uint8_t terminator = 0;
	appendBytes(&terminator, 1);
	return *this;
}

Tuple& Tuple::append(int64_t value) {
	offsets.push_back(data.size());
	const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
	const int n = magnitude == 0 ? 0 : (64 - std::countl_zero(magnitude) + 7) / 8;
	const uint8_t code = uint8_t(value < 0 ? INT_ZERO_CODE - n : INT_ZERO_CODE + n);
	appendBytes(&code, 1);
	uint8_t bytes[8];
	writeBigEndian(bytes, value < 0 ? uint64_t(value) - 1 : uint64_t(value), n);
	appendBytes(bytes, n);
	return *this;
}

Tuple& Tuple::append(bool value) {
	offsets.push_back(data.size());
	const uint8_t code = value ? TRUE_CODE : FALSE_CODE;
	appendBytes(&code, 1);
	return *this;
}

Tuple& Tuple::append(float value) {
	offsets.push_back(data.size());
	uint8_t bytes[1 + sizeof(float)] = {FLOAT_CODE};
	writeBigEndian(bytes + 1, orderedBits(std::bit_cast<uint32_t>(value)));
	appendBytes(bytes, sizeof(bytes));
	return *this;
}

Tuple& Tuple::append(double value) {
	offsets.push_back(data.size());
	uint8_t bytes[1 + sizeof(double)] = {DOUBLE_CODE};
	writeBigEndian(bytes + 1, orderedBits(std::bit_cast<uint64_t>(value)));
	appendBytes(bytes, sizeof(bytes));
	return *this;
}

Tuple& Tuple::appendNull() {
	offsets.push_back(data.size());
	appendBytes(&NULL_CODE, 1);
	return *this;
}

Tuple& Tuple::append(const TupleVersionstamp& versionstamp) {
	offsets.push_back(data.size());
	appendBytes(&VERSIONSTAMP_96_CODE, 1);
	appendBytes(versionstamp.begin(), versionstamp.size());
	return *this;
}

Tuple& Tuple::append(const TupleUserType& userType) {
	ASSERT(isUserType(userType.code));
	offsets.push_back(data.size());
	appendBytes(&userType.code, 1);
	appendBytes(userType.payload.begin(), userType.payload.size());
	return *this;
}

Tuple& Tuple::append(const Tuple& other) {
	const size_t base = data.size();
	for (size_t offset : other.offsets)
		offsets.push_back(base + offset);
	appendBytes(other.data.begin(), other.data.size());
	return *this;
}

Tuple& Tuple::appendRaw(StringRef bytes) {
	offsets.push_back(data.size());
	appendBytes(bytes.begin(), bytes.size());
	return *this;
}

void Tuple::checkIndex(size_t index) const {
	if (index >= offsets.size()) throw invalid_tuple_index();
}

size_t Tuple::elementEnd(size_t index) const {
	return index + 1 < offsets.size() ? offsets[index + 1] : size_t(data.size());
}

uint8_t Tuple::code(size_t index) const {
	checkIndex(index);
	return data[offsets[index]];
}

StringRef Tuple::body(size_t index) const {
	const size_t start = offsets[index] + 1;
	const size_t end = elementEnd(index);
	return start >= end ? StringRef() : StringRef(data.begin() + start, int(end - start));
}

Tuple::Type Tuple::getType(size_t index) const {
	const uint8_t c = code(index);
	if (c == NULL_CODE) return NULL_TYPE;
	if (c == BYTES_CODE) return BYTES;
	if (c == STRING_CODE) return UTF8;
	if (isIntCode(c)) return INT;
	if (c == FLOAT_CODE) return FLOAT;
	if (c == DOUBLE_CODE) return DOUBLE;
	if (c == FALSE_CODE || c == TRUE_CODE) return BOOL;
	if (c == VERSIONSTAMP_96_CODE) return VERSIONSTAMP;
	if (isUserType(c)) return USER_TYPE;
	throw invalid_tuple_data_type();
}

int64_t Tuple::getInt(size_t index, bool allow_incomplete) const {
	const uint8_t c = code(index);
	if (!isIntCode(c)) throw invalid_tuple_data_type();
	const int len = std::abs(int(c) - INT_ZERO_CODE);
	const StringRef stored = body(index);
	const int presentLen = std::min(len, stored.size());
	ASSERT(len == presentLen || allow_incomplete);
	// Missing bytes read as zero, except that a bare code reads as the smallest value of its length.
	uint8_t full[8];
	std::memset(full, c < INT_ZERO_CODE ? 0xFF : 0x00, 8 - len);
	std::memset(full + 8 - len, 0, len);
	if (presentLen) std::memcpy(full + 8 - len, stored.begin(), presentLen);
	if (presentLen == 0 && len > 0) full[8 - len] = 1;
	uint64_t value = readBigEndian<uint64_t>(full);
	if (c < INT_ZERO_CODE) value += 1;
	return int64_t(value);
}

// Stored elements may be cut short: a short number is a decoding failure, not a read past the end.
float Tuple::getFloat(size_t index) const {
	if (code(index) != FLOAT_CODE) throw invalid_tuple_data_type();
	const StringRef stored = body(index);
	if (stored.size() < int(sizeof(float))) throw invalid_tuple_data_type();
	return std::bit_cast<float>(unorderedBits(readBigEndian<uint32_t>(stored.begin())));
}

double Tuple::getDouble(size_t index) const {
	if (code(index) != DOUBLE_CODE) throw invalid_tuple_data_type();
	const StringRef stored = body(index);
	if (stored.size() < int(sizeof(double))) throw invalid_tuple_data_type();
	return std::bit_cast<double>(unorderedBits(readBigEndian<uint64_t>(stored.begin())));
}

bool Tuple::getBool(size_t index) const {
	const uint8_t c = code(index);
	if (c != FALSE_CODE && c != TRUE_CODE) throw invalid_tuple_data_type();
	return c == TRUE_CODE;
}

Standalone<StringRef> Tuple::getString(size_t index) const {
	const uint8_t c = code(index);
	if (c != BYTES_CODE && c != STRING_CODE) throw invalid_tuple_data_type();
	const StringRef stored = body(index);
	Arena arena(stored.size());
	auto* out = new (arena) uint8_t[stored.size()];
	int length = 0;
	for (int i = 0; i < stored.size(); ++i) {
		if (stored[i] != 0) {
			out[length++] = stored[i];
		} else if (i == stored.size() - 1) {
			break; // the terminator
		} else {
			out[length++] = 0;
			++i; // the escape byte after an embedded zero
		}
	}
	return Standalone<StringRef>(StringRef(out, length), arena);
}

TupleVersionstamp Tuple::getVersionstamp(size_t index) const {
	if (code(index) != VERSIONSTAMP_96_CODE) throw invalid_tuple_data_type();
	const StringRef stored = body(index);
	if (stored.size() < TupleVersionstamp::LENGTH) throw invalid_tuple_data_type();
	return TupleVersionstamp(stored.substr(0, TupleVersionstamp::LENGTH));
}

TupleUserType Tuple::getUserType(size_t index) const {
	const uint8_t c = code(index);
	if (!isUserType(c)) throw invalid_tuple_data_type();
	const size_t start = offsets[index] + 1;
	return TupleUserType{c, Standalone<StringRef>(StringRef(data.begin() + start, int(data.size() - start)))};
}

StringRef Tuple::rawElement(size_t index) const {
	if (index >= offsets.size()) return StringRef();
	return StringRef(data.begin() + offsets[index], int(elementEnd(index) - offsets[index]));
}

Tuple Tuple::subTuple(size_t start, size_t end) const {
	if (start >= end || start >= offsets.size()) return Tuple();
	const size_t from = offsets[start];
	const size_t to = end >= offsets.size() ? size_t(data.size()) : offsets[end];
	return Tuple(StringRef(data.begin() + from, int(to - from)), false, false);
}

KeyRange Tuple::range(const Tuple& t) const {
	const int length = data.size() + t.data.size() + 1;
	Arena arena(size_t(length) * 2);
	auto makeKey = [&](uint8_t last) {
		auto* bytes = new (arena) uint8_t[length];
		if (data.size()) std::memcpy(bytes, data.begin(), data.size());
		if (t.data.size()) std::memcpy(bytes + data.size(), t.data.begin(), t.data.size());
		bytes[length - 1] = last;
		return KeyRef(bytes, length);
	};
	KeyRef begin = makeKey(0x00);
	KeyRef end = makeKey(0xFF);
	return KeyRange(KeyRangeRef(begin, end), arena);
}

std::string Tuple::toString() const {
	std::string text;
	for (size_t i = 0; i < offsets.size(); ++i) {
		if (i) text += ", ";
		switch (getType(i)) {
		case NULL_TYPE:
			text += "NULL";
			break;
		case INT:
			text += format("%" PRId64, getInt(i));
			break;
		case BYTES:
			text += "'" + printable(StringRef(getString(i))) + "'";
			break;
		case UTF8:
			text += "u'" + printable(StringRef(getString(i))) + "'";
			break;
		case BOOL:
			text += getBool(i) ? "true" : "false";
			break;
		case FLOAT:
			text += format("%f", double(getFloat(i)));
			break;
		case DOUBLE:
			text += format("%f", getDouble(i));
			break;
		case VERSIONSTAMP: {
			TupleVersionstamp v = getVersionstamp(i);
			text += format("Transaction Version: '%" PRId64 "', BatchNumber: '%hd', UserVersion : '%hd'",
			               v.getVersion(), v.getBatchNumber(), v.getUserVersion());
			break;
		}
		case USER_TYPE:
			UNREACHABLE(); // no text form is defined for user types
		}
	}
	return offsets.size() > 1 ? "(" + text + ")" : text;
}
