// The version vector's byte string: golden encodings, width choices, size caching, and rejection
// of malformed strings.
#include "qvnclient/interfaces/VersionVector.h"

#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

namespace {

std::string encoded(const VersionVector& vv) {
	std::string bytes(vv.getEncodedSize(), '\0');
	vv.encode(reinterpret_cast<uint8_t*>(bytes.data()));
	return bytes;
}

VersionVector decoded(const std::string& bytes) {
	return VersionVector::decode(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

std::string le(uint64_t value, int width) {
	return std::string(reinterpret_cast<const char*>(&value), size_t(width));
}

int decodeError(const std::string& bytes) {
	try {
		decoded(bytes);
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/qvnclient/interfaces/VersionVector/golden") {
	VersionVector empty(1000);
	ASSERT_EQ(encoded(empty), le(0, 8) + le(1000, 8));

	VersionVector one(100);
	one.setVersion(Tag(0, 5), 100);
	const std::string oneBytes = le(1, 8) + le(0, 1) + le(1, 2) + "\x01\x01" + le(100, 8) + le(1, 8) + "\x05" +
	                             std::string(1, '\0') + le(100, 8);
	ASSERT_EQ(oneBytes.size(), size_t(39));
	ASSERT_EQ(encoded(one), oneBytes);

	// Two groups, differences up to 290 need two bytes.
	VersionVector three(300);
	three.setVersion(Tag(0, 2), 20);
	three.setVersion(Tag(-1, 3), 10);
	three.setVersion(Tag(0, 1), 300);
	const std::string threeBytes = le(2, 8) + le(uint8_t(-1), 1) + le(1, 2) + le(0, 1) + le(2, 2) + "\x01\x02" +
	                               le(10, 8) + le(3, 8) + "\x03" + le(0, 2) + "\x01" + le(290, 2) + "\x02" + le(10, 2) +
	                               le(300, 8);
	ASSERT_EQ(encoded(three), threeBytes);
	for (const VersionVector* vv : { &empty, &one, &three })
		ASSERT(decoded(encoded(*vv)) == *vv);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/VersionVector/widths") {
	struct Case {
		std::vector<std::pair<Tag, Version>> entries;
		uint32_t size; // N(t+D)+3G+34
	};
	const Case cases[] = {
		{ { { Tag(1, 256), 5 } }, 1 * (2 + 1) + 3 + 34 },
		{ { { Tag(1, 1), 5 }, { Tag(1, 2), 5 + 65536 } }, 2 * (1 + 4) + 3 + 34 },
		{ { { Tag(1, 1), 0 }, { Tag(2, 300), Version(1) << 33 } }, 2 * (2 + 8) + 6 + 34 },
	};
	for (const Case& c : cases) {
		VersionVector vv(7);
		for (const auto& [tag, version] : c.entries)
			vv.setVersion(tag, version);
		ASSERT_EQ(vv.getEncodedSize(), c.size);
		ASSERT(decoded(encoded(vv)) == vv);
	}

	// A change after the size was cached is seen by the next size.
	VersionVector vv(1);
	vv.setVersion(Tag(0, 1), 1);
	ASSERT_EQ(vv.getEncodedSize(), uint32_t(1 * 2 + 3 + 34));
	vv.setVersion(Tag(0, 2), 70000);
	ASSERT_EQ(vv.getEncodedSize(), uint32_t(2 * 5 + 3 + 34));
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/VersionVector/malformed") {
	VersionVector vv(100);
	vv.setVersion(Tag(0, 5), 100);
	const std::string good = encoded(vv);
	std::string badWidth = good;
	badWidth[8 + 3 + 1] = 3; // the difference width
	std::string badIdWidth = good;
	badIdWidth[8 + 3] = 4;
	std::string manyGroups = good;
	manyGroups[5] = 1; // a group count far beyond the bytes
	const std::string cases[] = {
		badWidth, badIdWidth, manyGroups, good.substr(0, good.size() - 1), good + "x", good.substr(0, 9), std::string(),
	};
	for (const std::string& bytes : cases)
		ASSERT_EQ(decodeError(bytes), error_code_internal_error);

	try {
		vv.setVersion(Tag(VersionVector::reservedLocality, 1), 1);
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_internal_error);
	}
	co_return Void();
}
