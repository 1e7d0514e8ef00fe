// Locality lookups and the perpetual storage wiggle locality syntax by example.
#include "qvnrpc/replication/LocalityData.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {
LocalityData localityOf(StringRef key, StringRef value) {
	LocalityData locality;
	locality.set(key, Key(value));
	return locality;
}
} // namespace

TEST_CASE("/PerpetualStorageWiggleLocality/Validation") {
	for (const char* valid :
	     {"aaa:bbb", "data_hall:DH2A", "machineid:host-1.zone.example.com", "zoneid:0123456789abcdef0123456789abcdef",
	      "dcid:dc-a", "aaa:bbb;data_hall:DH2A;zoneid:z-1.b;processid:0123456789abcdef", "0"})
		ASSERT(isValidPerpetualStorageWiggleLocality(valid));
	for (const char* invalid : {"aaa:bbb;", "aaa:bbb;ccc", "", "aaa: bbb", ";aaa:bbb", "aaa:bbb;;ccc:ddd", "a:b:c",
	                            "a-b:c", ":b", "a:", "a\xe9:b"})
		ASSERT(!isValidPerpetualStorageWiggleLocality(invalid));
	co_return Void();
}

TEST_CASE("/PerpetualStorageWiggleLocality/ParsePerpetualStorageWiggleLocality") {
	struct Case {
		const char* text;
		int pairs;
		std::vector<LocalityData> matching;
		std::vector<LocalityData> notMatching;
	};
	const Case cases[] = {
	    {"aaa:bbb", 1, {localityOf("aaa"_sr, "bbb"_sr)}, {localityOf("aaa"_sr, "ccc"_sr)}},
	    {"aaa:bbb;ccc:ddd",
	     2,
	     {localityOf("aaa"_sr, "bbb"_sr), localityOf("ccc"_sr, "ddd"_sr)},
	     {localityOf("aaa"_sr, "ddd"_sr)}},
	    {"aaa:111;bbb:222;ccc:3dd",
	     3,
	     {localityOf("aaa"_sr, "111"_sr), localityOf("bbb"_sr, "222"_sr)},
	     {localityOf("ccc"_sr, "222"_sr)}},
	    {"0", 0, {}, {localityOf("aaa"_sr, "111"_sr)}},
	};
	for (const Case& c : cases) {
		WiggleLocalityList list = ParsePerpetualStorageWiggleLocality(c.text);
		ASSERT_EQ(int(list.size()), c.pairs);
		for (const LocalityData& l : c.matching)
			ASSERT(localityMatchInList(list, l));
		for (const LocalityData& l : c.notMatching)
			ASSERT(!localityMatchInList(list, l));
	}
	WiggleLocalityList list = ParsePerpetualStorageWiggleLocality("aaa:111;bbb:222;ccc:3dd");
	ASSERT(StringRef(list[2].first.get()) == "ccc"_sr && StringRef(list[2].second.get()) == "3dd"_sr);

	// A key stored without a value reads as absent, and never matches.
	LocalityData absent;
	absent.set("aaa"_sr, Optional<Key>());
	ASSERT(absent.isPresent("aaa"_sr) && !absent.get("aaa"_sr).present());
	ASSERT(!localityMatchInList(ParsePerpetualStorageWiggleLocality("aaa:bbb"), absent));

	ASSERT_EQ(errorCodeOf([] { ParsePerpetualStorageWiggleLocality("aaa:bbb;"); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/LocalityData/binaryForm") {
	LocalityData locality(Key("p1"_sr), Optional<Key>(), Key("m1"_sr), Key("dc1"_sr));
	ASSERT(locality.isPresent(LocalityData::keyZoneId) && !locality.zoneId().present());
	ASSERT_EQ(locality.toString(), std::string("dcid=dc1 machineid=m1 processid=p1 zoneid=[not set]"));

	const Key bytes = BinaryWriter::toValue(locality, IncludeVersion());
	LocalityData back = BinaryReader::fromStringRef<LocalityData>(bytes, IncludeVersion());
	ASSERT(back == locality);

	// A count larger than the bytes could hold is refused before anything is reserved.
	BinaryWriter huge(IncludeVersion());
	huge << uint64_t(1) << 60;
	ASSERT_EQ(errorCodeOf([&] { BinaryReader::fromStringRef<LocalityData>(huge.toValue(), IncludeVersion()); }),
	          error_code_serialization_failed);

	// The legacy form is read (three ids as texts) but never written.
	const ProtocolVersion legacy(0x0E7A00A340000000ULL);
	BinaryWriter ids(PresetVersion(legacy));
	ids << UID(1, 2) << UID(3, 4) << UID(5, 6);
	LocalityData old = BinaryReader::fromStringRef<LocalityData>(ids.toValue(), PresetVersion(legacy));
	ASSERT(old.zoneId() == Key(StringRef(UID(1, 2).toString())) && old.dcId() == Key(StringRef(UID(3, 4).toString())));
	ASSERT(old.processId() == Key(StringRef(UID(5, 6).toString())) && old.data.size() == 3);
	ASSERT_EQ(errorCodeOf([&] { BinaryWriter::toValue(locality, PresetVersion(legacy)); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/LocalityData/objectForm") {
	LocalityData locality(Key("p1"_sr), Optional<Key>(), Key("m1"_sr), Key("dc1"_sr));
	LocalityData back =
	    ObjectReader::fromStringRef<LocalityData>(ObjectWriter::toValue(locality, IncludeVersion()), IncludeVersion());
	ASSERT(back == locality);
	co_return Void();
}
