// Shard-map and server-tag codecs: every layout decodes to what it was built from, by every
// decoder, with the tag encoding switched off and on; damaged values end in decoding errors.
#include "qvnclient/keys/KeyServers.h"

#include <algorithm>
#include <cstdio>

#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/ClientKnobs.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
// Sets the client knob TAG_ENCODE_KEY_SERVERS for one scope.
class ScopedTagEncoding {
public:
	explicit ScopedTagEncoding(bool on) : saved(CLIENT_KNOBS->TAG_ENCODE_KEY_SERVERS) {
		knobs().TAG_ENCODE_KEY_SERVERS = on;
	}
	~ScopedTagEncoding() { knobs().TAG_ENCODE_KEY_SERVERS = saved; }

private:
	static ClientKnobs& knobs() { return const_cast<ClientKnobs&>(*CLIENT_KNOBS); }
	bool saved;
};

// A list of servers as trace text: short forms joined by ",".
std::string uidListText(const std::vector<UID>& ids) {
	if (ids.empty()) return "[no items]";
	std::string text;
	for (const UID& id : ids)
		text += (text.empty() ? "" : ",") + id.shortString();
	return text;
}

// Servers with their tags, as the cluster's server-tag range and as a map.
struct ShardMapFixture {
	std::vector<UID> src, dest;
	RangeResult serverTags;
	std::map<Tag, UID> tagToServer;

	ShardMapFixture() {
		std::vector<std::pair<UID, Tag>> tagged;
		for (uint16_t i = 0; i < 3; ++i) {
			src.push_back(deterministicRandom()->randomUID());
			tagged.emplace_back(src.back(), Tag(1, 2 * i + 1));
			dest.push_back(deterministicRandom()->randomUID());
			tagged.emplace_back(dest.back(), Tag(1, 2 * i + 2));
		}
		std::sort(src.begin(), src.end());
		std::sort(dest.begin(), dest.end());
		for (const auto& [server, tag] : tagged) {
			tagToServer[tag] = server;
			serverTags.pushBackCopy(serverTags.arena(),
			                        KeyValueRef(encodeServerTagKey(server), encodeServerTagValue(tag)));
		}
	}

	// Decodes the value three ways and compares with the servers and ids it was built from.
	void verify(ValueRef value, UID expectedSrcId, UID expectedDestId) const {
		std::vector<UID> resSrc, resDest;
		UID resSrcId, resDestId;
		decodeKeyServersValue(serverTags, value, resSrc, resDest, resSrcId, resDestId, true);
		TraceEvent("VerifyKeyServersSerDes")
		    .detail("ExpectedSrc", uidListText(src))
		    .detail("ActualSrc", uidListText(resSrc))
		    .detail("ExpectedDest", uidListText(dest))
		    .detail("ActualDest", uidListText(resDest))
		    .detail("ExpectedDestID", expectedDestId)
		    .detail("ActualDestID", resDestId)
		    .detail("ExpectedSrcID", expectedSrcId)
		    .detail("ActualSrcID", resSrcId);
		ASSERT(resSrc == src && resDest == dest);
		ASSERT(resSrcId == expectedSrcId && resDestId == expectedDestId);
		decodeKeyServersValue(serverTags, value, resSrc, resDest, true);
		ASSERT(resSrc == src && resDest == dest);
		decodeKeyServersValue(tagToServer, value, resSrc, resDest);
		ASSERT(resSrc == src && resDest == dest);
	}
};
} // namespace

TEST_CASE("noSim/SystemData/compat/KeyServers") {
	for (bool tagEncoding : {false, true}) {
		ScopedTagEncoding knob(tagEncoding);
		printf("testing keyServers serdes\n");
		ShardMapFixture f;
		const UID srcId = deterministicRandom()->randomUID(), destId = deterministicRandom()->randomUID();
		f.verify(encodeKeyServersValue(f.src, f.dest, srcId, destId), srcId, destId);
		printf("ssi serdes test part.1 complete\n");
		f.verify(encodeKeyServersValue(f.serverTags, f.src, f.dest), anonymousShardId, anonymousShardId);
		printf("ssi serdes test part.2 complete\n");
		f.dest.clear();
		f.verify(encodeKeyServersValue(f.src, f.dest, srcId, UID()), srcId, UID());
		printf("ssi serdes test part.3 complete\n");
		f.verify(encodeKeyServersValue(f.serverTags, f.src, f.dest), anonymousShardId, UID());
		printf("ssi serdes test complete\n");
	}
	co_return Void();
}

TEST_CASE("/SystemData/keyServers/layouts") {
	{
		ScopedTagEncoding off(false);
		ASSERT(encodeKeyServersValue(RangeResult(), {}, {}) ==
		       "\x01\x00\x01\x62\xb0\x00\x7a\x0e\x00\x00\x00\x00\x00\x00\x00\x00"_sr);
	}
	ScopedTagEncoding on(true);
	ASSERT(encodeKeyServersValue(RangeResult(), {}, {}) ==
	       "\x00\x00\x01\x63\xb0\x00\x7a\x0e\x00\x00\x00\x00\x00\x00\x00\x00"_sr);
	ASSERT(encodeKeyServersValue({Tag(0, 5)}, {}) ==
	       "\x00\x00\x01\x63\xb0\x00\x7a\x0e\x01\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00"_sr);

	// A server with an upgraded tag falls back to servers by UID.
	const UID a(1, 1), b(2, 2);
	RangeResult tags;
	tags.pushBackCopy(tags.arena(),
	                  KeyValueRef(encodeServerTagKey(a), encodeServerTagValue(Tag(tagLocalityUpgraded, 3))));
	tags.pushBackCopy(tags.arena(), KeyValueRef(encodeServerTagKey(b), encodeServerTagValue(Tag(0, 4))));
	const Value fallback = encodeKeyServersValue(tags, {a, b}, {});
	ASSERT(fallback.startsWith("\x01\x00\x01\x62\xb0\x00\x7a\x0e"_sr));

	// Tag lists follow the server-tag entries; decoded servers come back sorted by UID.
	RangeResult reversed;
	reversed.pushBackCopy(reversed.arena(), KeyValueRef(encodeServerTagKey(b), encodeServerTagValue(Tag(0, 4))));
	reversed.pushBackCopy(reversed.arena(), KeyValueRef(encodeServerTagKey(a), encodeServerTagValue(Tag(0, 3))));
	const Value byTag = encodeKeyServersValue(reversed, {a, b}, {});
	ASSERT(byTag == "\x00\x00\x01\x63\xb0\x00\x7a\x0e\x02\x00\x00\x00\x00\x04\x00\x00\x03\x00\x00\x00\x00\x00"_sr);
	std::vector<UID> src, dest;
	decodeKeyServersValue(reversed, byTag, src, dest);
	ASSERT(src == (std::vector<UID>{a, b}) && dest.empty());

	// A tag no server owns.
	TraceEventCapture capture;
	ASSERT_EQ(errorCodeOf([&] { decodeKeyServersValue(RangeResult(), byTag, src, dest); }), error_code_internal_error);
	ASSERT_EQ(capture.eventsOfType("AttemptedToDecodeMissingTag").size(), size_t(1));
	ASSERT_EQ(errorCodeOf([&] { decodeKeyServersValue(std::map<Tag, UID>(), byTag, src, dest); }),
	          error_code_internal_error);
	ASSERT_EQ(capture.eventsOfType("AttemptedToDecodeMissingSrcTag").size(), size_t(1));

	// A valid destination id without destination servers cannot be written.
	ASSERT_EQ(errorCodeOf([&] { encodeKeyServersValue({a}, {}, a, b); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/SystemData/keyServers/damagedValues") {
	ShardMapFixture f;
	const Value values[] = {
	    encodeKeyServersValue(f.src, f.dest, UID(1, 2), UID(3, 4)),
	    encodeKeyServersValue({Tag(1, 1), Tag(1, 3)}, {Tag(1, 2)}),
	    encodeKeyServersValue(RangeResult(), f.src, f.dest),
	};
	auto allowed = [](int code) {
		return code == 0 || code == error_code_serialization_failed ||
		       code == error_code_incompatible_protocol_version ||
		       code == error_code_internal_error; // a tag no server owns, or bytes after the last field
	};
	for (const Value& value : values) {
		std::string bytes = value.toString();
		for (size_t n = 0; n <= bytes.size(); ++n) {
			std::vector<UID> src, dest;
			const StringRef cut = StringRef(bytes).substr(0, int(n));
			ASSERT(allowed(errorCodeOf([&] { decodeKeyServersValue(f.serverTags, cut, src, dest); })));
			ASSERT(allowed(errorCodeOf([&] { decodeKeyServersValue(f.tagToServer, cut, src, dest); })));
		}
		for (size_t i = 0; i < bytes.size(); ++i) {
			bytes[i] ^= char(0x80);
			std::vector<UID> src, dest;
			ASSERT(allowed(errorCodeOf([&] { decodeKeyServersValue(f.serverTags, StringRef(bytes), src, dest); })));
			ASSERT(allowed(errorCodeOf([&] { decodeKeyServersValue(f.tagToServer, StringRef(bytes), src, dest); })));
			bytes[i] ^= char(0x80);
		}
	}
	co_return Void();
}

TEST_CASE("/SystemData/serverTags") {
	const UID server(0x0102030405060708ULL, 9);
	ASSERT(decodeServerTagKey(encodeServerTagKey(server)) == server);
	ASSERT(decodeServerTagValue(encodeServerTagValue(Tag(-2, 300))) == Tag(-2, 300));
	// Values before tags had localities hold a 16-bit id.
	const struct {
		StringRef value;
		Tag tag;
	} old[] = {
	    {"\x00\x00\x01\x40\xa5\x00\x7a\x0e\x07\x00"_sr, Tag(tagLocalityUpgraded, 7)},
	    {"\x00\x00\x01\x40\xa5\x00\x7a\x0e\xff\xff"_sr, Tag(-1, 1)},
	    {"\x00\x00\x01\x40\xa5\x00\x7a\x0e\x9c\xff"_sr, invalidTag},
	};
	for (const auto& c : old)
		ASSERT(decodeServerTagValue(c.value) == c.tag);
	ASSERT_EQ(errorCodeOf([] { decodeServerTagKey("\xff/serverTag/short"_sr); }), error_code_serialization_failed);
	co_return Void();
}
