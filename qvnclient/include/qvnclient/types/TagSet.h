// TagSet: the transaction tags one transaction carries for throttling, kept distinct and within the
// client knobs' length and count limits. In messages a set is one byte string of length-prefixed
// tags whose bytes stay in the message.
#pragma once

#include <string>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/Key.h"

using TransactionTagRef = StringRef;
using TransactionTag = Standalone<TransactionTagRef>;

class TagSet {
public:
	using const_iterator = std::vector<TransactionTagRef>::const_iterator;

	// Copies the tag; a tag already present leaves the set as it was. Throws tag_too_long, then
	// too_many_tags (even for a tag already present when the set is full).
	void addTag(TransactionTagRef tag);

	size_t size() const { return tags.size(); }
	bool empty() const { return tags.empty(); }
	const_iterator begin() const { return tags.begin(); }
	const_iterator end() const { return tags.end(); }
	// Total length of the tags.
	size_t totalBytes() const { return bytes; }

	// "tag `a'" or "tags (`a', `b')"; capitalised "Tag"/"Tags". The set must not be empty.
	std::string toString(Capitalize capitalize = Capitalize::False) const;

	// The message form: per tag one length byte and the bytes.
	uint32_t serializedSize() const { return uint32_t(size() + bytes); }
	void writeTo(uint8_t* out) const;
	// Records from untrusted bytes, each bounded by what is left; the tags point into `data`,
	// which `arena` keeps alive. Throws serialization_failed on a record that overruns.
	static TagSet readFrom(const uint8_t* data, uint32_t length, const Arena& arena);

private:
	size_t bytes = 0;
	Arena arena;
	std::vector<TransactionTagRef> tags;
};

template <>
struct BytesTraits<TagSet> {
	static constexpr bool sharesEmpty = false;
	static uint32_t size(const TagSet& t) { return t.serializedSize(); }
	static void write(uint8_t* out, const TagSet& t) { t.writeTo(out); }
	template <class Context>
	static void read(TagSet& t, const uint8_t* bytes, uint32_t n, Context& context) {
		t = TagSet::readFrom(bytes, n, context.arena());
	}
};
