// The version vector's byte string: group count, (locality, count) groups, the two widths, the
// base version, the entry count, the entries (id, difference) and the maximum version.
#include "qvnclient/interfaces/VersionVector.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"

namespace {

// The width of every difference: the narrowest that holds the spread.
int deltaWidth(uint64_t spread) {
	if (spread <= 0xFF) return 1;
	if (spread <= 0xFFFF) return 2;
	if (spread <= 0xFFFFFFFFULL) return 4;
	return 8;
}

template <class V>
uint8_t* put(uint8_t* out, V value) {
	std::memcpy(out, &value, sizeof(value));
	return out + sizeof(value);
}

// Writes the low `width` bytes of `value`, little-endian.
uint8_t* putNarrow(uint8_t* out, uint64_t value, int width) {
	std::memcpy(out, &value, size_t(width));
	return out + width;
}

class Cursor {
public:
	Cursor(const uint8_t* data, uint32_t length) : at(data), end(data + length) {}
	template <class V>
	V take() {
		V value;
		need(sizeof(V));
		std::memcpy(&value, at, sizeof(V));
		at += sizeof(V);
		return value;
	}
	uint64_t takeNarrow(int width) {
		uint64_t value = 0;
		need(size_t(width));
		std::memcpy(&value, at, size_t(width));
		at += width;
		return value;
	}
	bool atEnd() const { return at == end; }

private:
	void need(size_t n) const {
		if (size_t(end - at) < n) throw internal_error();
	}
	const uint8_t* at;
	const uint8_t* end;
};

} // namespace

void VersionVector::setVersion(const Tag& tag, Version version) {
	if (tag.locality == reservedLocality) throw internal_error();
	versions.insert_or_assign(tag, version);
	encodedSize = 0;
}

Optional<Version> VersionVector::getVersion(const Tag& tag) const {
	auto found = versions.find(tag);
	if (found == versions.end()) return {};
	return found->second;
}

void VersionVector::clear() {
	versions.clear();
	maxVersion = invalidVersion;
	encodedSize = 0;
}

uint32_t VersionVector::computeEncodedSize() const {
	if (versions.empty()) return 16;
	Version low = versions.begin()->second, high = low;
	uint16_t largestId = 0;
	uint32_t groups = 0;
	int8_t locality = reservedLocality;
	for (const auto& [tag, version] : versions) {
		low = std::min(low, version);
		high = std::max(high, version);
		largestId = std::max(largestId, tag.id);
		if (tag.locality != locality) ++groups;
		locality = tag.locality;
	}
	const int idWidth = largestId < 256 ? 1 : 2;
	const int width = deltaWidth(uint64_t(high) - uint64_t(low));
	return uint32_t(versions.size()) * uint32_t(idWidth + width) + 3 * groups + 34;
}

uint32_t VersionVector::getEncodedSize() const {
	if (encodedSize == 0) encodedSize = computeEncodedSize();
	return encodedSize;
}

void VersionVector::encode(uint8_t* out) const {
	uint8_t* const begin = out;
	Version low = versions.empty() ? 0 : versions.begin()->second, high = low;
	uint16_t largestId = 0;
	uint64_t groups = 0;
	int8_t locality = reservedLocality;
	for (const auto& [tag, version] : versions) {
		if (tag.locality != locality) ++groups;
		locality = tag.locality;
		low = std::min(low, version);
		high = std::max(high, version);
		largestId = std::max(largestId, tag.id);
	}
	out = put(out, groups);
	if (!versions.empty()) {
		// Groups of equal locality, in entry order.
		auto group = versions.begin();
		while (group != versions.end()) {
			auto next = group;
			uint16_t count = 0;
			while (next != versions.end() && next->first.locality == group->first.locality) {
				++next;
				++count;
			}
			out = put(out, group->first.locality);
			out = put(out, count);
			group = next;
		}
		const uint8_t idWidth = largestId < 256 ? 1 : 2;
		const uint8_t width = uint8_t(deltaWidth(uint64_t(high) - uint64_t(low)));
		out = put(out, idWidth);
		out = put(out, width);
		out = put(out, int64_t(low));
		out = put(out, int64_t(int32_t(versions.size())));
		for (const auto& [tag, version] : versions) {
			out = putNarrow(out, tag.id, idWidth);
			out = putNarrow(out, uint64_t(version) - uint64_t(low), width);
		}
	}
	out = put(out, int64_t(maxVersion));
	if (out - begin != int64_t(getEncodedSize())) throw internal_error();
}

VersionVector VersionVector::decode(const uint8_t* data, uint32_t length) {
	Cursor in(data, length);
	VersionVector vv;
	const uint64_t groupCount = in.take<uint64_t>();
	if (groupCount > 0) {
		// Every group takes 3 bytes: a count beyond the string is refused before reserving.
		if (groupCount > length / 3) throw internal_error();
		std::vector<std::pair<int8_t, uint16_t>> groups;
		groups.reserve(groupCount);
		for (uint64_t i = 0; i < groupCount; ++i) {
			const auto locality = in.take<int8_t>();
			const auto count = in.take<uint16_t>();
			groups.emplace_back(locality, count);
		}
		const auto idWidth = in.take<uint8_t>();
		if (idWidth != 1 && idWidth != 2) throw internal_error();
		const auto width = in.take<uint8_t>();
		if (width != 1 && width != 2 && width != 4 && width != 8) throw internal_error();
		const auto base = in.take<int64_t>();
		(void)in.take<int64_t>(); // the entry count: the groups say it again
		for (const auto& [locality, count] : groups) {
			for (uint16_t k = 0; k < count; ++k) {
				const auto id = uint16_t(in.takeNarrow(idWidth));
				const uint64_t delta = in.takeNarrow(width);
				if (locality == reservedLocality) throw internal_error();
				vv.versions.insert_or_assign(Tag(locality, id), Version(uint64_t(base) + delta));
			}
		}
	}
	vv.maxVersion = in.take<int64_t>();
	if (!in.atEnd()) throw internal_error();
	return vv;
}

bool VersionVector::hasTag(const Tag& tag) const {
	ASSERT(tag != invalidTag);
	return versions.find(tag) != versions.end();
}

Version VersionVector::versionOf(const Tag& tag) const {
	ASSERT(tag != invalidTag);
	auto iter = versions.find(tag);
	ASSERT(iter != versions.end());
	if (iter == versions.end()) throw internal_error();
	return iter->second;
}

void VersionVector::setTagVersion(const Tag& tag, Version version) {
	ASSERT(tag != invalidTag);
	ASSERT(tag.locality > reservedLocality);
	ASSERT(version > maxVersion);
	setVersion(tag, version);
	maxVersion = version;
}

void VersionVector::setTagsVersion(const std::set<Tag>& tags, Version version, int8_t localityFilter) {
	ASSERT(version > maxVersion);
	for (const Tag& tag : tags) {
		ASSERT(tag != invalidTag);
		ASSERT(tag.locality > reservedLocality);
		if (localityFilter == reservedLocality || localityFilter == tag.locality) setVersion(tag, version);
	}
	maxVersion = version;
	encodedSize = 0;
}

std::string VersionVector::toString() const {
	std::string text = "[";
	for (const auto& [tag, version] : versions)
		text += "{" + std::to_string(int(tag.locality)) + ":" + std::to_string(int(tag.id)) + "," +
		        std::to_string(version) + "}";
	return text + " maxversion: " + std::to_string(maxVersion) + "]";
}
