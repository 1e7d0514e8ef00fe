// The storage server interface: derived stream tokens against a literal table, construction, the
// object form's table and layouts by version (absent members, zero and missing first endpoints,
// the refused old layout), the stored server-list forms old and new, and the registered
// serialization check.
#include "qvnclient/interfaces/StorageServerInterface.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/keys/ServerList.h"
#include "support/LocalAddressScope.h"
#include "support/ObjectMessageWalker.h"
#include "support/TestTransport.h"

namespace {

// An address with flag bit 0 (private): streams bound to it count no peer reference, so nothing
// connects anywhere.
const NetworkAddress serverAddress(IPAddress(0x7F000001), 4500, false);

// An interface as a server elsewhere would hand it out: getValue remote at `token`.
StorageServerInterface remoteInterface(UID token) {
	StorageServerInterface ssi(UID(11, 12));
	ssi.locality.set(LocalityData::keyZoneId, Key("zone"_sr));
	ssi.getValue = RequestStream<GetValueRequest, true>(Endpoint(NetworkAddressList{serverAddress, {}}, token));
	return ssi;
}

Standalone<StringRef> written(const StorageServerInterface& ssi) {
	return ObjectWriter::toValue(ssi, Unversioned());
}

// Reads `bytes` into `target` as a message of protocol version `version`.
void readAt(StringRef bytes, uint64_t version, StorageServerInterface& target) {
	ObjectReader reader(bytes.begin(), bytes.size(), PresetVersion(ProtocolVersion(version)));
	reader.deserialize(target);
}

std::vector<UID> streamTokens(StorageServerInterface& ssi) {
	std::vector<UID> tokens;
	ssi.forEachStreamByIndex([&](int, auto& stream) { tokens.push_back(stream.getEndpoint().token); });
	return tokens;
}

// The interface's table shape with chosen fields, for messages the interface's own writer never
// makes (a zero first endpoint, fewer fields).
template <int Fields>
struct InterfaceTwin {
	static constexpr FileIdentifier file_identifier = StorageServerInterface::file_identifier;
	UID uniqueId;
	LocalityData locality;
	StreamEndpointTable first;
	Optional<UID> tssId;
	bool acceptingRequests = false;

	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Fields == 2)
			serializer(ar, uniqueId, locality);
		else if constexpr (Fields == 3)
			serializer(ar, uniqueId, locality, first);
		else
			serializer(ar, uniqueId, locality, first, tssId, acceptingRequests);
	}
};

} // namespace

TEST_CASE("/qvnclient/StorageServerInterface/derivedTokens") {
	const UID expected[StorageServerInterface::streamCount] = {
	    {0x0123456789ABCDEFULL, 0x00000005FFFFFFFFULL}, {0x0123456889ABCDEFULL, 0x0000000500000000ULL},
	    {0x0123456989ABCDEFULL, 0x0000000500000001ULL}, {0x0123456A89ABCDEFULL, 0x0000000500000002ULL},
	    {0x0123456B89ABCDEFULL, 0x0000000500000003ULL}, {0x0123456C89ABCDEFULL, 0x0000000500000004ULL},
	    {0x0123456D89ABCDEFULL, 0x0000000500000005ULL}, {0x0123456E89ABCDEFULL, 0x0000000500000006ULL},
	    {0x0123456F89ABCDEFULL, 0x0000000500000007ULL}, {0x0123457089ABCDEFULL, 0x0000000500000008ULL},
	    {0x0123457189ABCDEFULL, 0x0000000500000009ULL}, {0x0123457289ABCDEFULL, 0x000000050000000AULL},
	    {0x0123457389ABCDEFULL, 0x000000050000000BULL}, {0x0123457489ABCDEFULL, 0x000000050000000CULL},
	    {0x0123457589ABCDEFULL, 0x000000050000000DULL}, {0x0123457689ABCDEFULL, 0x000000050000000EULL},
	    {0x0123457789ABCDEFULL, 0x000000050000000FULL}, {0x0123457889ABCDEFULL, 0x0000000500000010ULL},
	    {0x0123457989ABCDEFULL, 0x0000000500000011ULL}, {0x0123457A89ABCDEFULL, 0x0000000500000012ULL},
	    {0x0123457B89ABCDEFULL, 0x0000000500000013ULL}, {0x0123457C89ABCDEFULL, 0x0000000500000014ULL},
	    {0x0123457D89ABCDEFULL, 0x0000000500000015ULL}, {0x0123457E89ABCDEFULL, 0x0000000500000016ULL},
	    {0x0123457F89ABCDEFULL, 0x0000000500000017ULL}, {0x0123458089ABCDEFULL, 0x0000000500000018ULL},
	};
	ensureTestTransport();
	const UID base(0x0123456789ABCDEFULL, 0x00000005FFFFFFFFULL);
	StorageServerInterface sent = remoteInterface(base);
	StorageServerInterface received;
	readAt(written(sent), currentProtocolVersionValue.version(), received);
	const std::vector<UID> tokens = streamTokens(received);
	for (int k = 0; k < StorageServerInterface::streamCount; ++k) {
		ASSERT(tokens[k] == expected[k]);
		ASSERT(Endpoint(NetworkAddressList{serverAddress, {}}, base).getAdjustedEndpoint(uint32_t(k)).token == expected[k]);
	}
	// The index table, not the member order: the mapped read is stream 14, the shard state 3.
	ASSERT(received.getMappedKeyValues.getEndpoint().token == expected[14]);
	ASSERT(received.getShardState.getEndpoint().token == expected[3]);
	received.forEachStreamByIndex([&](int, auto& stream) {
		ASSERT(stream.isRemote());
		ASSERT(stream.getEndpoint().getPrimaryAddress() == serverAddress);
	});
	ASSERT(received.address() == serverAddress);
	co_return Void();
}

TEST_CASE("/qvnclient/StorageServerInterface/construction") {
	StorageServerInterface a, b;
	ASSERT(a.id() != b.id());
	ASSERT(a.locality.data.empty() && !a.isTss() && !a.isAcceptingRequests());
	std::set<FlowReceiver*> queues;
	a.forEachStreamByIndex([&](int, auto& stream) {
		ASSERT(!stream.isRemote() && !stream.getReceiver().first->getRawEndpoint().isValid());
		queues.insert(stream.getReceiver().first);
	});
	ASSERT_EQ(queues.size(), size_t(StorageServerInterface::streamCount));

	// A copy shares every queue; a reader waiting on a queue whose last holder goes gets
	// broken_promise.
	FutureStream<GetValueRequest> waiting;
	{
		StorageServerInterface copy = a;
		ASSERT(copy.getValue == a.getValue && copy.getStorageCheckSum == a.getStorageCheckSum);
		waiting = copy.getValue.getFuture();
	}
	a = StorageServerInterface();
	ASSERT_EQ(errorCodeOf([&] { waiting.pop(); }), error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/qvnclient/StorageServerInterface/layouts") {
	ensureTestTransport();
	StorageServerInterface sent = remoteInterface(UID(0x1001, 0x2000000007ULL));
	sent.tssId = UID(5, 6);
	sent.acceptingRequests = true;
	const Standalone<StringRef> bytes = written(sent);

	// The table: the inline id first, then the offsets, then the one-byte members.
	ASSERT(read_file_identifier(bytes.begin()) == 15302073);
	const std::vector<uint16_t> vtable = rootMemberVTable(bytes, 0);
	ASSERT(vtable == std::vector<uint16_t>({16, 34, 4, 20, 24, 32, 28, 33}));

	struct Case {
		uint64_t version;
		bool tssRead;
		bool acceptingRead;
	};
	const Case cases[] = {
	    {0x0E7A00B071010000ULL, true, true},
	    {0x0E7A00B070010001ULL, true, false},
	    {0x0E7A00B063010000ULL, false, false},
	    // Flag bits do not take part.
	    {0x1E7A00B063010000ULL, false, false},
	};
	for (const Case& c : cases) {
		StorageServerInterface target;
		const UID keptTss(7, 8);
		target.tssId = keptTss;
		target.acceptingRequests = false;
		readAt(bytes, c.version, target);
		ASSERT(target.id() == sent.id());
		ASSERT(target.locality == sent.locality);
		ASSERT(target.getKey.getEndpoint().token == sent.getValue.getEndpoint().getAdjustedEndpoint(1).token);
		ASSERT(target.tssId.get() == (c.tssRead ? UID(5, 6) : keptTss));
		ASSERT_EQ(target.acceptingRequests, c.acceptingRead);
	}
	// The old per-stream layout is refused in the object form.
	StorageServerInterface old;
	ASSERT_EQ(errorCodeOf([&] { readAt(bytes, 0x0E7A00B062010001ULL, old); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/StorageServerInterface/absentMembers") {
	ensureTestTransport();
	// A zero first token, and a missing first stream: a fresh local getValue, registered on the
	// spot, with the others at its neighbours; an absent tssId and acceptingRequests read empty.
	InterfaceTwin<5> zeroToken;
	zeroToken.uniqueId = UID(1, 2);
	InterfaceTwin<3> noTss;
	noTss.uniqueId = UID(1, 2);
	noTss.first.endpoint = Endpoint(NetworkAddressList{serverAddress, {}}, UID(0x100, 0x200));
	const Standalone<StringRef> messages[] = {ObjectWriter::toValue(zeroToken, Unversioned()),
	                                          ObjectWriter::toValue(InterfaceTwin<2>(), Unversioned()),
	                                          ObjectWriter::toValue(noTss, Unversioned())};
	for (int i = 0; i < 3; ++i) {
		StorageServerInterface target;
		target.tssId = UID(3, 4);
		target.acceptingRequests = true;
		readAt(messages[i], currentProtocolVersionValue.version(), target);
		ASSERT(!target.isTss() && !target.isAcceptingRequests());
		const UID first = target.getValue.getEndpoint().token;
		ASSERT(first.isValid());
		ASSERT_EQ(target.getValue.isRemote(), i == 2);
		ASSERT(target.getStorageCheckSum.getEndpoint().token == target.getValue.getEndpoint().getAdjustedEndpoint(25).token);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/StorageServerInterface/serverListForms") {
	ensureTestTransport();
	StorageServerInterface sent = remoteInterface(UID(0x3000, 0x4000));
	sent.tssId = UID(9, 10);
	const Value value = encodeServerListValue(sent);

	for (const StorageServerInterface& decoded : {decodeServerListValue(value), decodeServerListValueObject(value)}) {
		ASSERT(decoded.id() == sent.id() && decoded.locality == sent.locality && decoded.tssId == sent.tssId);
		ASSERT(decoded.getValue.getEndpoint().token == sent.getValue.getEndpoint().token);
	}

	// The binary forms of older versions: the small-endpoint layout with tssId, and the old layout
	// in which the first eleven streams carry their own endpoints.
	{
		BinaryWriter writer(IncludeVersion(ProtocolVersion(0x0E7A00B070010001ULL)));
		writer << sent;
		StorageServerInterface decoded = decodeServerListValue(writer.toValue());
		ASSERT(decoded.id() == sent.id() && decoded.tssId == sent.tssId && !decoded.isAcceptingRequests());
		ASSERT(decoded.watchValue.getEndpoint().token == sent.getValue.getEndpoint().getAdjustedEndpoint(10).token);
	}
	for (uint64_t version : {0x0E7A00B062010001ULL, 0x0E7A00A200080000ULL}) {
		const int carried = version >= StorageServerInterface::watchValueVersion ? 11 : 10;
		BinaryWriter writer(IncludeVersion(ProtocolVersion(version)));
		writer << sent.uniqueId;
		const bool mapForm = version >= BinaryForm<LocalityData>::mapFormVersion;
		if (mapForm)
			writer << sent.locality;
		else
			writer << UID(1, 2) << UID(3, 4) << int32_t(0); // zone, data centre, a dropped word
		for (int k = 0; k < carried; ++k) {
			// Before IPv6 an address had no family byte: IPv4, port, flags.
			if (!mapForm)
				writer << serverAddress.ip.toV4() << serverAddress.port << serverAddress.flags << false;
			else
				writer << NetworkAddressList{serverAddress, {}};
			writer << UID(0x500 + k, 0x600 + k);
		}
		StorageServerInterface decoded = decodeServerListValue(writer.toValue());
		ASSERT(decoded.id() == sent.id());
		ASSERT(mapForm ? decoded.locality == sent.locality
		               : decoded.locality.zoneId().get() == StringRef(UID(1, 2).toString()));
		decoded.forEachStreamByIndex([&](int index, auto& stream) {
			if (index < carried)
				ASSERT(stream.getEndpoint().token == UID(0x500 + index, 0x600 + index));
			else
				ASSERT(!stream.isRemote());
		});
	}
	co_return Void();
}

namespace {
void testSsiRoundTrip(const StorageServerInterface& ssi) {
	std::printf("ssi=\nid=%s\nlocality=%s\nisTss=%s\ntssId=%s\naddress=%s\ngetValue=%s\n\n",
	            ssi.id().toString().c_str(), ssi.locality.toString().c_str(), ssi.isTss() ? "true" : "false",
	            ssi.isTss() ? ssi.tssId.get().toString().c_str() : "", ssi.address().toString().c_str(),
	            ssi.getValue.getEndpoint().token.toString().c_str());
	StorageServerInterface ssi2 = decodeServerListValue(encodeServerListValue(ssi));
	std::printf("ssi2=\nid=%s\nlocality=%s\nisTss=%s\ntssId=%s\naddress=%s\ngetValue=%s\n\n",
	            ssi2.id().toString().c_str(), ssi2.locality.toString().c_str(), ssi2.isTss() ? "true" : "false",
	            ssi2.isTss() ? ssi2.tssId.get().toString().c_str() : "", ssi2.address().toString().c_str(),
	            ssi2.getValue.getEndpoint().token.toString().c_str());
	ASSERT(ssi.id() == ssi2.id());
	ASSERT(ssi.locality == ssi2.locality);
	ASSERT(ssi.isTss() == ssi2.isTss());
	ASSERT(ssi.isAcceptingRequests() == ssi2.isAcceptingRequests());
	if (ssi.isTss()) ASSERT(ssi2.tssId.get() == ssi.tssId.get());
	ASSERT(ssi.address() == ssi2.address());
	ASSERT(ssi.getValue.getEndpoint().token == ssi2.getValue.getEndpoint().token);
}
} // namespace

TEST_CASE("/SystemData/SerDes/SSI") {
	std::printf("testing ssi serdes\n");
	ensureTestTransport();
	LocalAddressScope address(serverAddress);
	LocalityData locality(Optional<Key>(), Key(StringRef(deterministicRandom()->randomUID().toString())),
	                      Key(StringRef(deterministicRandom()->randomUID().toString())), Optional<Key>());
	StorageServerInterface ssi;
	ssi.uniqueId = UID(0x1234123412341234, 0x5678567856785678);
	ssi.locality = locality;
	ssi.initEndpoints();
	testSsiRoundTrip(ssi);
	ssi.tssId = UID(0x9876987698769876, 0x5432543254325432);
	testSsiRoundTrip(ssi);
	std::printf("ssi serdes test complete\n");
	co_return Void();
}

TEST_CASE("/qvnclient/StorageServerInterface/initEndpoints") {
	ensureTestTransport();
	LocalAddressScope address(serverAddress);
	StorageServerInterface ssi;
	ssi.initEndpoints();
	const Endpoint base = ssi.getValue.getEndpoint();
	ASSERT(isStreamToken(base.token));
	ssi.forEachStreamByIndex([&](int index, auto& stream) {
		ASSERT(!stream.isRemote());
		ASSERT(stream.getEndpoint() == base.getAdjustedEndpoint(uint32_t(index)));
	});
	co_return Void();
}

namespace {
// A locality's table with its entries as given, repeated keys included.
struct LocalityEntries {
	static constexpr FileIdentifier file_identifier = LocalityData::file_identifier;
	std::vector<LocalityData::Entry> entries;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, entries);
	}
};
} // namespace

TEST_CASE("/qvnclient/StorageServerInterface/localityFirstKeyWins") {
	LocalityEntries wire;
	wire.entries.push_back({Key("zoneid"_sr), Optional<Key>(Key("first"_sr))});
	wire.entries.push_back({Key("dcid"_sr), Optional<Key>()});
	wire.entries.push_back({Key("zoneid"_sr), Optional<Key>(Key("second"_sr))});
	const LocalityData locality =
	    ObjectReader::fromStringRef<LocalityData>(ObjectWriter::toValue(wire, Unversioned()), Unversioned());
	ASSERT_EQ(locality.data.size(), size_t(2));
	ASSERT(locality.zoneId().get() == "first"_sr && !locality.dcId().present() && locality.isPresent("dcid"_sr));
	co_return Void();
}

namespace {
void put16(std::string& bytes, size_t at, uint16_t value) {
	std::memcpy(bytes.data() + at, &value, 2);
}
void put32(std::string& bytes, size_t at, uint32_t value) {
	std::memcpy(bytes.data() + at, &value, 4);
}
void put64(std::string& bytes, size_t at, uint64_t value) {
	std::memcpy(bytes.data() + at, &value, 8);
}
} // namespace

TEST_CASE("/qvnclient/StorageServerInterface/handBuiltSmallLayout") {
	ensureTestTransport();
	// The three-field layout assembled by hand: id, an empty locality and getValue's endpoint with a
	// token and no addresses.
	std::string bytes(128, '\0');
	put32(bytes, 0, 16); // root table
	put32(bytes, 4, 15302073);
	put16(bytes, 8, 6), put16(bytes, 10, 8), put16(bytes, 12, 4); // root vtable
	put32(bytes, 16, 8), put32(bytes, 20, 16);                    // root table -> interface table at 36
	put16(bytes, 24, 10), put16(bytes, 26, 28), put16(bytes, 28, 4), put16(bytes, 30, 20), put16(bytes, 32, 24);
	put32(bytes, 36, 12);                                          // interface table, vtable at 24
	put64(bytes, 40, 0x1111), put64(bytes, 48, 0x2222);            // uniqueId
	put32(bytes, 56, 16);                                          // locality -> 72
	put32(bytes, 60, 32);                                          // getValue -> 92
	put16(bytes, 64, 6), put16(bytes, 66, 8), put16(bytes, 68, 4); // one-field vtable
	put32(bytes, 72, 8), put32(bytes, 76, 4);                      // locality table -> entries at 80 (count 0)
	put16(bytes, 84, 6), put16(bytes, 86, 8), put16(bytes, 88, 4);
	put32(bytes, 92, 8), put32(bytes, 96, 12); // stream table, vtable at 84 -> endpoint at 108
	put16(bytes, 100, 8), put16(bytes, 102, 20), put16(bytes, 104, 0), put16(bytes, 106, 4);
	put32(bytes, 108, 8); // endpoint table, vtable at 100: addresses absent, token at 112
	put64(bytes, 112, 0x0123456789ABCDEFULL), put64(bytes, 120, 0x00000005FFFFFFFFULL);

	struct Case {
		uint64_t version;
		bool keepsAccepting;
	};
	for (const Case& c :
	     {Case{0x0E7A00B063010000ULL, true}, Case{0x0E7A00B070010001ULL, true}, Case{0x0E7A00B071010000ULL, false}}) {
		StorageServerInterface target;
		target.tssId = UID(1, 1);
		target.acceptingRequests = true;
		readAt(StringRef(bytes), c.version, target);
		ASSERT(target.id() == UID(0x1111, 0x2222) && target.locality.data.empty());
		// Only the smallest layout leaves tssId alone; the others read its absent slots.
		ASSERT_EQ(target.isTss(), c.version < StorageServerInterface::tssVersion);
		ASSERT_EQ(target.acceptingRequests, c.keepsAccepting);
		ASSERT(target.getValue.isRemote());
		ASSERT(target.getValue.getEndpoint().token == UID(0x0123456789ABCDEFULL, 0x00000005FFFFFFFFULL));
		ASSERT(target.getStorageCheckSum.getEndpoint().token == UID(0x0123458089ABCDEFULL, 0x0000000500000018ULL));
	}
	co_return Void();
}
