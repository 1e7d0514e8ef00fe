// Worker registrations as stored: key bytes and order, the value's bytes, and values written by
// older versions (legacy locality ids, addresses without the IPv6 flag).
#include "qvnclient/keys/WorkerList.h"

#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/WorkerList/keys") {
	const Key empty = encodeWorkerListKey(""_sr);
	ASSERT(empty.toString() == std::string("\xff/worker/\0\0\0\0", 13));
	ASSERT(decodeWorkerListKey(empty) == ""_sr);
	ASSERT(decodeWorkerListKey(encodeWorkerListKey("process-7"_sr)) == "process-7"_sr);
	// The length leads, so a 256-byte id sorts before a 1-byte one.
	ASSERT(encodeWorkerListKey(StringRef(std::string(256, 'a'))) < encodeWorkerListKey("a"_sr));
	co_return Void();
}

TEST_CASE("/qvnclient/WorkerList/values") {
	LocalityData locality;
	locality.set("zoneid"_sr, Key("z"_sr));
	const ProcessData worker(locality, ProcessClass(ProcessClass::ResolutionClass, ProcessClass::AutoSource),
	                         NetworkAddress(IPAddress(0x0A000001), 4500));
	const Value value = encodeWorkerListValue(worker);
	ASSERT(value.toString() == std::string("\x01\x00\x01\x62\xb0\x00\x7a\x0e"
	                                       "\x01\x00\x00\x00\x00\x00\x00\x00"
	                                       "\x06\x00\x00\x00zoneid\x01\x01\x00\x00\x00z"
	                                       "\x03\x00\x01\x00"
	                                       "\x00\x01\x00\x00\x0a\x94\x11\x00\x00",
	                                       8 + 8 + 10 + 1 + 5 + 4 + 9));
	ASSERT(decodeWorkerListValue(value) == worker);

	const IPAddress v6(IPAddress::IPv6Bytes{0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
	const ProcessData v6worker(LocalityData(), ProcessClass(), NetworkAddress(v6, 1, false, true));
	ASSERT(decodeWorkerListValue(encodeWorkerListValue(v6worker)) == v6worker);
	// A value cut inside the address fails.
	ASSERT(errorCodeOf([&] { decodeWorkerListValue(value.substr(0, value.size() - 1)); }) ==
	       error_code_serialization_failed);
	co_return Void();
}

TEST_CASE("/qvnclient/WorkerList/olderValues") {
	const UID zone(1, 2), dc(3, 4), process(5, 6);
	const struct {
		uint64_t version;
		bool hasProcessId;
	} cases[] = {{0x0E7A00A300000000ULL, false}, {0x0E7A00A400000000ULL, true}};
	for (const auto& c : cases) {
		BinaryWriter writer(IncludeVersion(ProtocolVersion(c.version)));
		writer << zone << dc;
		if (c.hasProcessId)
			writer << process;
		else
			writer << int32_t(77);
		writer << int16_t(1) << int16_t(2) << uint32_t(0x0A000001) << uint16_t(4500) << uint16_t(0);
		const ProcessData worker = decodeWorkerListValue(writer.toValue());
		ASSERT(worker.locality.get("zoneid"_sr) == Optional<Key>(Key(StringRef(zone.toString()))));
		ASSERT(worker.locality.get("dcid"_sr) == Optional<Key>(Key(StringRef(dc.toString()))));
		ASSERT(worker.locality.isPresent("processid"_sr) == c.hasProcessId);
		if (c.hasProcessId)
			ASSERT(worker.locality.get("processid"_sr) == Optional<Key>(Key(StringRef(process.toString()))));
		ASSERT(worker.processClass == ProcessClass(ProcessClass::StorageClass, ProcessClass::DBSource));
		ASSERT(worker.address == NetworkAddress(IPAddress(0x0A000001), 4500));
	}
	co_return Void();
}
