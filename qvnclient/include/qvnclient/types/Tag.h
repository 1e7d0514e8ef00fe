// Tag: a locality and an id naming one log stream. Not the transaction tags of a TagSet.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/serialize/Serializer.h"
#include "flow/trace/Traceable.h"

constexpr int8_t tagLocalitySpecial = -1;
constexpr int8_t tagLocalityInvalid = -1;

struct Tag {
	static constexpr FileIdentifier file_identifier = 2104435;

	int8_t locality = tagLocalityInvalid;
	uint16_t id = 0;

	constexpr Tag() = default;
	constexpr Tag(int8_t locality, uint16_t id) : locality(locality), id(id) {}

	bool operator==(const Tag&) const = default;
	// By locality (signed), then id.
	auto operator<=>(const Tag&) const = default;

	// "%d:%d"
	std::string toString() const { return std::to_string(int(locality)) + ":" + std::to_string(int(id)); }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, locality, id);
	}
};

constexpr Tag invalidTag{tagLocalitySpecial, 0};

// In object form a tag is a 4-byte inline struct: the id, the locality, one zero byte.
template <>
struct FixedStruct<Tag> {
	static std::tuple<uint16_t, int8_t> members(const Tag& t) { return {t.id, t.locality}; }
	static Tag fromMembers(uint16_t id, int8_t locality) { return Tag(locality, id); }
};

template <>
struct Traceable<Tag> {
	static constexpr bool value = true;
	static std::string toString(const Tag& t) { return t.toString(); }
};
