// Tag sets: adding within the limits, the text form and the message form.
#include "qvnclient/types/TagSet.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Assert.h"
#include "qvnclient/knobs/KnobCollections.h"

void TagSet::addTag(TransactionTagRef tag) {
	ASSERT(CLIENT_KNOBS->MAX_TRANSACTION_TAG_LENGTH < 256);
	ASSERT(CLIENT_KNOBS->MAX_TAGS_PER_TRANSACTION < 256);
	if (tag.size() > CLIENT_KNOBS->MAX_TRANSACTION_TAG_LENGTH) throw tag_too_long();
	if (tags.size() >= size_t(CLIENT_KNOBS->MAX_TAGS_PER_TRANSACTION)) throw too_many_tags();
	if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
	tags.push_back(TransactionTagRef(arena, tag));
	bytes += tag.size();
}

std::string TagSet::toString(Capitalize capitalize) const {
	ASSERT(!tags.empty());
	// A tag is shown up to its first zero byte, unescaped.
	auto text = [](TransactionTagRef tag) {
		const auto* zero = std::find(tag.begin(), tag.end(), uint8_t(0));
		return std::string(reinterpret_cast<const char*>(tag.begin()), zero - tag.begin());
	};
	if (tags.size() == 1) return std::string(capitalize ? "Tag" : "tag") + " `" + text(tags[0]) + "'";
	std::string result = capitalize ? "Tags (" : "tags (";
	for (size_t i = 0; i < tags.size(); ++i)
		result += "`" + text(tags[i]) + (i + 1 < tags.size() ? "', " : "')");
	return result;
}

void TagSet::writeTo(uint8_t* out) const {
	uint8_t* const start = out;
	for (const TransactionTagRef& tag : tags) {
		*out++ = uint8_t(tag.size());
		if (tag.size()) std::memcpy(out, tag.begin(), tag.size());
		out += tag.size();
	}
	ASSERT((size_t)(out - start) == size() + bytes);
}

TagSet TagSet::readFrom(const uint8_t* data, uint32_t length, const Arena& arena) {
	TagSet set;
	set.arena = arena;
	const uint8_t* const end = data + length;
	while (data < end) {
		const uint8_t tagLength = *data++;
		if (tagLength > end - data) throw internal_error();
		set.tags.emplace_back(data, tagLength);
		set.bytes += tagLength;
		data += tagLength;
	}
	return set;
}
