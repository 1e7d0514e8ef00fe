// Codecs of the shard map and the server tags, with the tag-to-server translation of the
// shard-map layout that names servers by tag.
#include "qvnclient/keys/KeyServers.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
// Server-tag values before this hold a 16-bit id instead of a tag.
constexpr uint64_t serverTagAsTagVersion = 0x0E7A00A560010000ULL;

bool readsTagLayout(ProtocolVersion v) {
	return v >= systemValueTagVersion && v < systemValueShardIdVersion;
}

template <class T>
bool holds(const std::vector<T>& list, const T& item) {
	return std::find(list.begin(), list.end(), item) != list.end();
}

Value serverListValue(const std::vector<UID>& src, const std::vector<UID>& dest) {
	BinaryWriter writer(IncludeVersion(systemValueBaseVersion));
	writer << src << dest;
	return writer.toValue();
}

// src, dest and srcID, then destID unless the value ends; the value must end there.
void readShardIdLayout(BinaryReader& reader, std::vector<UID>& src, std::vector<UID>& dest, UID& srcID, UID& destID) {
	reader >> src >> dest >> srcID;
	if (reader.empty()) {
		ASSERT(dest.empty());
	} else {
		reader >> destID;
		ASSERT(reader.empty());
	}
}

void traceMissingTags(const RangeResult& serverTags, const std::vector<Tag>& srcTag, const std::vector<Tag>& destTag) {
	TraceEvent(SevError, "AttemptedToDecodeMissingTag").log();
	for (const KeyValueRef& kv : serverTags)
		TraceEvent("TagUIDMap")
		    .detail("Tag", decodeServerTagValue(kv.value).toString())
		    .detail("UID", decodeServerTagKey(kv.key).toString());
	for (const Tag& t : srcTag)
		TraceEvent("SrcTag").detail("Tag", t.toString());
	for (const Tag& t : destTag)
		TraceEvent("DestTag").detail("Tag", t.toString());
}

// Reads a little-endian int32 at `offset` when the value holds one there.
bool int32At(ValueRef value, int64_t offset, int64_t& out) {
	if (offset < 0 || offset + 4 > value.size()) return false;
	int32_t n;
	std::memcpy(&n, value.begin() + offset, 4);
	out = n;
	return true;
}

// Whether the value is exactly the size of two tag lists after the version.
bool sizedAsTagLists(ValueRef value) {
	int64_t srcCount, destCount;
	if (!int32At(value, 8, srcCount) || srcCount < 0) return false;
	if (!int32At(value, 12 + 3 * srcCount, destCount) || destCount < 0) return false;
	return value.size() == 8 + 4 + 3 * srcCount + 4 + 3 * destCount;
}

UID serverOfTag(const std::map<Tag, UID>& tagToServer, const Tag& tag, const char* missingEvent) {
	auto it = tagToServer.find(tag);
	if (it == tagToServer.end()) {
		TraceEvent(SevError, missingEvent).detail("Tag", tag.toString());
		ASSERT(false);
	}
	return it->second;
}
} // namespace

Key encodeKeyServersKey(KeyRef k) {
	Arena arena;
	const KeyRef key = encodeKeyServersKey(k, arena);
	return Key(key, arena);
}

KeyRef encodeKeyServersKey(KeyRef k, Arena& arena) {
	return k.withPrefix(keyServersPrefix, arena);
}

Value encodeKeyServersValue(const RangeResult& serverTags, const std::vector<UID>& src, const std::vector<UID>& dest) {
	if (!CLIENT_KNOBS->TAG_ENCODE_KEY_SERVERS) return serverListValue(src, dest);
	std::vector<Tag> srcTag, destTag;
	bool foundOldLocality = false;
	for (const KeyValueRef& kv : serverTags) {
		const UID server = decodeServerTagKey(kv.key);
		if (holds(src, server)) {
			srcTag.push_back(decodeServerTagValue(kv.value));
			if (srcTag.back().locality == tagLocalityUpgraded) {
				foundOldLocality = true;
				break;
			}
		}
		if (holds(dest, server)) {
			destTag.push_back(decodeServerTagValue(kv.value));
			if (destTag.back().locality == tagLocalityUpgraded) {
				foundOldLocality = true;
				break;
			}
		}
	}
	if (!foundOldLocality && srcTag.size() == src.size() && destTag.size() == dest.size())
		return encodeKeyServersValue(srcTag, destTag);
	// Every server of a simulated cluster has a tag.
	ASSERT(!g_network || !g_network->isSimulated() || (foundOldLocality));
	return serverListValue(src, dest);
}

Value encodeKeyServersValue(const std::vector<Tag>& srcTag, const std::vector<Tag>& destTag) {
	BinaryWriter writer(IncludeVersion(systemValueTagVersion));
	writer << srcTag << destTag;
	return writer.toValue();
}

Value encodeKeyServersValue(const std::vector<UID>& src, const std::vector<UID>& dest, UID srcID, UID destID) {
	BinaryWriter writer(IncludeVersion(systemValueShardIdVersion));
	writer << src << dest << srcID;
	if (dest.empty())
		ASSERT(!destID.isValid());
	else
		writer << destID;
	return writer.toValue();
}

void decodeKeyServersValue(const RangeResult& serverTags, ValueRef value, std::vector<UID>& src, std::vector<UID>& dest,
                           bool missingIsError) {
	UID srcID, destID;
	decodeKeyServersValue(serverTags, value, src, dest, srcID, destID, missingIsError);
}

void decodeKeyServersValue(const RangeResult& serverTags, ValueRef value, std::vector<UID>& src, std::vector<UID>& dest,
                           UID& srcID, UID& destID, bool missingIsError) {
	src.clear();
	dest.clear();
	srcID = destID = UID();
	if (value.empty()) return;
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	const ProtocolVersion version = reader.protocolVersion();
	if (version >= systemValueShardIdVersion) return readShardIdLayout(reader, src, dest, srcID, destID);

	if (!readsTagLayout(version)) {
		reader >> src >> dest;
	} else {
		std::vector<Tag> srcTag, destTag;
		reader >> srcTag >> destTag;
		for (const KeyValueRef& kv : serverTags) {
			const Tag tag = decodeServerTagValue(kv.value);
			if (holds(srcTag, tag)) src.push_back(decodeServerTagKey(kv.key));
			if (holds(destTag, tag)) dest.push_back(decodeServerTagKey(kv.key));
		}
		std::sort(src.begin(), src.end());
		std::sort(dest.begin(), dest.end());
		if (missingIsError && (src.size() != srcTag.size() || dest.size() != destTag.size())) {
			traceMissingTags(serverTags, srcTag, destTag);
			ASSERT(false);
		}
	}
	if (!src.empty()) srcID = anonymousShardId;
	if (!dest.empty()) destID = anonymousShardId;
}

void decodeKeyServersValue(const std::map<Tag, UID>& tagToServer, ValueRef value, std::vector<UID>& src,
                           std::vector<UID>& dest) {
	src.clear();
	dest.clear();
	if (value.empty()) return;
	// The version is checked before the size is used to guess the layout.
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	if (!sizedAsTagLists(value)) {
		reader >> src >> dest;
		if (reader.protocolVersion() >= systemValueShardIdVersion) {
			UID srcID, destID;
			reader >> srcID;
			if (reader.empty())
				ASSERT(dest.empty());
			else
				reader >> destID;
		}
		ASSERT(reader.empty());
	} else {
		// Reused between calls: the read path decodes many entries in a row.
		static thread_local std::vector<Tag> srcTag, destTag;
		reader >> srcTag >> destTag;
		for (const Tag& t : srcTag)
			src.push_back(serverOfTag(tagToServer, t, "AttemptedToDecodeMissingSrcTag"));
		for (const Tag& t : destTag)
			dest.push_back(serverOfTag(tagToServer, t, "AttemptedToDecodeMissingDestTag"));
	}
	std::sort(src.begin(), src.end());
	std::sort(dest.begin(), dest.end());
}

Key encodeServerTagKey(UID server) {
	return encodeUidPrefixedKey(serverTagPrefix, server);
}

UID decodeServerTagKey(KeyRef key) {
	UNSTOPPABLE_ASSERT(serverTagPrefix.size() <= key.size());
	BinaryReader reader(key.begin() + serverTagPrefix.size(), key.size() - serverTagPrefix.size(), Unversioned());
	UID server;
	reader >> server;
	return server;
}

Value encodeServerTagValue(Tag tag) {
	return BinaryWriter::toValue(tag, IncludeVersion(systemValueBaseVersion));
}

Tag decodeServerTagValue(ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	if (reader.protocolVersion() >= ProtocolVersion(serverTagAsTagVersion)) {
		Tag tag;
		reader >> tag;
		return tag;
	}
	int16_t id;
	reader >> id;
	if (id == -1) return Tag(tagLocalitySpecial, 1);
	if (id == -100) return invalidTag;
	ASSERT(id >= 0);
	return Tag(tagLocalityUpgraded, uint16_t(id));
}
