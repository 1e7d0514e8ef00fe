// The byte examples of the system keyspace's stored forms, as one table: each row is what an
// encoder produces and the bytes the cluster's servers expect. Also the list layouts of system
// values and their malformed forms.
#include <functional>
#include <string>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/keys/AuditKeys.h"
#include "qvnclient/keys/BackupProgress.h"
#include "qvnclient/keys/FastRestoreKeys.h"
#include "qvnclient/keys/LogServers.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/ServerKeys.h"
#include "qvnclient/keys/ServerList.h"
#include "qvnclient/keys/StorageCacheKeys.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/TagHistoryKeys.h"
#include "qvnclient/keys/WorkerList.h"
#include "qvnclient/types/Tag.h"
#include "qvnrpc/replication/ReplicationPolicy.h"
#include "support/LiteralBytes.h"

namespace {
const UID destUid(0x0102030405060708ULL, 0x1112131415161718ULL);

template <class T>
std::string unversioned(const T& value) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	writer << value;
	return writer.toValue().toString();
}

std::string policyBytes(Reference<IReplicationPolicy> policy) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	serializePolicy(writer, policy);
	return writer.toValue().toString();
}

} // namespace

TEST_CASE("/SystemData/goldenBytes") {
	const struct {
		const char* what;
		std::string produced;
		std::string expected;
	} rows[] = {
	    {"log-range value",
	     encodeLogRangeValue("end"_sr, encodeUidPrefixedKey(backupLogKeys.begin, destUid)).toString(),
	     bytes("\x01\x00\x01\x62\xb0\x00\x7a\x0e"
	           "\x03\x00\x00\x00"
	           "end"
	           "\x18\x00\x00\x00"
	           "\xff\x02/blog/"
	           "\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11")},
	    {"log-range key", encodeLogRangeKey("a"_sr, destUid).toString(),
	     bytes("\xff/logRanges/\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11"
	           "a")},
	    {"serverKeys key of (1,2) and abc", encodeServerKeysKey(UID(1, 2), "abc"_sr).toString(),
	     bytes("\xff/serverKeys/\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00/abc")},
	    {"audit key of type 1 and id (258, 9)", encodeAuditKey(1, UID(258, 9)).toString(),
	     bytes("\xff/audits/\x01/\x00\x00\x00\x00\x00\x00\x01\x02")},
	    {"cacheKeys key for index 258", encodeCacheKeysKey(258, "k"_sr).toString(),
	     bytes("\xff\x02/cacheKeys/\x02\x01/k")},
	    {"tag-history key", encodeServerTagHistoryKey(UID(1, 2)).toString(),
	     bytes("\xff/serverTagHistory/\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"
	           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x23\x00\x00\x00")},
	    {"restore request key 3", encodeRestoreRequestKey(3).toString(),
	     bytes("\xff\x02/restoreRequests/\x03\x00\x00\x00")},
	    {"restore trigger of 2 requests", encodeRestoreRequestTriggerValue(UID(5, 6), 2).toString(),
	     bytes("\x00\x00\x01\x63\xb0\x00\x7a\x0e\x02\x00\x00\x00"
	           "\x05\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00")},
	    {"backup progress record", encodeBackupProgressValue({1, 2, Tag(-2, 300), 3}).toString(),
	     bytes("\x00\x00\x01\x63\xb0\x00\x7a\x0e\x01\x00\x00\x00\x00\x00\x00\x00"
	           "\x02\x00\x00\x00\x00\x00\x00\x00\xfe\x2c\x01\x03\x00\x00\x00")},
	    {"maintenance zone", encodeHealthyZoneValue("z1"_sr, 0x0102).toString(),
	     bytes("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x02\x00\x00\x00"
	           "z1"
	           "\x02\x01\x00\x00\x00\x00\x00\x00")},
	    {"tag list", unversioned(std::vector<Tag>{Tag(1, 2), Tag(-2, 300)}),
	     bytes("\x02\x00\x00\x00\x01\x02\x00\xfe\x2c\x01")},
	    {"empty UID list", unversioned(std::vector<UID>{}), bytes("\x00\x00\x00\x00")},
	    {"ProcessClass (resolution, configure_auto)",
	     encodeProcessClassValue(ProcessClass(ProcessClass::ResolutionClass, ProcessClass::AutoSource)).toString(),
	     bytes("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x03\x00\x01\x00")},
	    {"process-class key of p1", encodeProcessClassKey("p1"_sr).toString(),
	     bytes("\xff/processClass/\x02\x00\x00\x00"
	           "p1")},
	    {"worker without locality at 10.0.0.1:4500",
	     encodeWorkerListValue(ProcessData(LocalityData(), ProcessClass(), NetworkAddress(IPAddress(0x0A000001), 4500)))
	         .toString(),
	     bytes("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
	           "\x00\x01\x00\x00\x0a\x94\x11\x00\x00")},
	    {"log servers, both lists empty", encodeLogsValue({}, {}).toString(),
	     bytes("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x00\x00\x00\x00\x00\x00\x00\x00")},
	    {"Across(1, data_hall, One)",
	     policyBytes(makeReference<PolicyAcross>(1, "data_hall", makeReference<PolicyOne>())),
	     bytes("\x06\x00\x00\x00"
	           "Across"
	           "\x09\x00\x00\x00"
	           "data_hall"
	           "\x01\x00\x00\x00"
	           "\x03\x00\x00\x00"
	           "One")},
	    {"None", policyBytes(Reference<IReplicationPolicy>()),
	     bytes("\x04\x00\x00\x00"
	           "None")},
	};
	for (const auto& row : rows) {
		if (row.produced != row.expected) {
			printf("%s: got %s\n", row.what, printable(StringRef(row.produced)).c_str());
			ASSERT(false);
		}
	}
	const Value trigger = encodeRestoreRequestTriggerValue(UID(5, 6), 2);
	ASSERT_EQ(decodeRestoreRequestTriggerValue(trigger), 2);
	ASSERT_EQ(errorCodeOf([&] { decodeRestoreRequestTriggerValue(trigger.substr(0, 27)); }),
	          error_code_serialization_failed);
	co_return Void();
}

// Every cut of each value, and every byte of it flipped three ways, decodes or fails with a
// decoding error; never anything else, and never outside the value (ASan watches).
TEST_CASE("/SystemData/damageSweeps") {
	const struct {
		const char* what;
		Value value;
		std::function<void(StringRef)> decode;
	} rows[] = {
	    {"log range", encodeLogRangeValue("end"_sr, "\xff\x02/blog/0123456789abcdef"_sr),
	     [](StringRef v) { decodeLogRangeValue(v); }},
	    {"maintenance zone", encodeHealthyZoneValue("zone1"_sr, 1), [](StringRef v) { decodeHealthyZoneValue(v); }},
	    {"backup progress", encodeBackupProgressValue({1, 2, Tag(1, 2), 3}),
	     [](StringRef v) { decodeBackupProgressValue(v); }},
	    {"backup started", encodeBackupStartedValue({{UID(1, 2), 3}, {UID(4, 5), 6}}),
	     [](StringRef v) { decodeBackupStartedValue(v); }},
	    {"restore trigger", encodeRestoreRequestTriggerValue(UID(1, 2), 3),
	     [](StringRef v) { decodeRestoreRequestTriggerValue(v); }},
	    {"storage cache", encodeStorageCacheValue({1, 2, 3}),
	     [](StringRef v) {
		     std::vector<uint16_t> indices;
		     decodeStorageCacheValue(v, indices);
	     }},
	    {"tag locality", encodeTagLocalityListValue(-2), [](StringRef v) { decodeTagLocalityListValue(v); }},
	    {"process class", encodeProcessClassValue(ProcessClass(ProcessClass::LogClass, ProcessClass::DBSource)),
	     [](StringRef v) { decodeProcessClassValue(v); }},
	    {"worker",
	     [] {
		     LocalityData locality;
		     locality.set("zoneid"_sr, Key("z1"_sr));
		     locality.set("machineid"_sr, Optional<Key>());
		     return encodeWorkerListValue(
		         ProcessData(locality, ProcessClass(), NetworkAddress(IPAddress(0x0A000001), 1)));
	     }(),
	     [](StringRef v) { decodeWorkerListValue(v); }},
	    {"log servers",
	     encodeLogsValue({{UID(1, 2), NetworkAddress(IPAddress(0x0A000001), 1)}},
	                     {{UID(3, 4), NetworkAddress(IPAddress(IPAddress::IPv6Bytes{}), 2)}}),
	     [](StringRef v) { decodeLogsValue(v); }},
	    {"datacenter replicas", encodeDatacenterReplicasValue(3),
	     [](StringRef v) { decodeDatacenterReplicasValue(v); }},
	    {"policy",
	     [] {
		     BinaryWriter writer(IncludeVersion());
		     Reference<IReplicationPolicy> p = makeReference<PolicyAnd>(std::vector<Reference<IReplicationPolicy>>{
		         makeReference<PolicyAcross>(2, "zoneid", makeReference<PolicyOne>()), makeReference<PolicyOne>()});
		     serializePolicy(writer, p);
		     return writer.toValue();
	     }(),
	     [](StringRef v) {
		     BinaryReader reader(v.begin(), v.size(), IncludeVersion());
		     Reference<IReplicationPolicy> p;
		     serializePolicy(reader, p);
	     }},
	};
	auto decodingError = [](int code) {
		return code == 0 || code == error_code_serialization_failed || code == error_code_incompatible_protocol_version;
	};
	for (const auto& row : rows) {
		std::string bytes = row.value.toString();
		// A cut value fails, except that some families read the empty value as empty.
		for (size_t n = 0; n < bytes.size(); ++n) {
			const int code = errorCodeOf([&] { row.decode(StringRef(bytes).substr(0, int(n))); });
			ASSERT(decodingError(code) && (n == 0 || code != 0));
		}
		for (size_t i = 0; i < bytes.size(); ++i) {
			for (uint8_t flip : {0x01, 0x80, 0xff}) {
				bytes[i] ^= char(flip);
				const int code = errorCodeOf([&] { row.decode(StringRef(bytes)); });
				if (!decodingError(code)) {
					printf("%s: byte %d flipped by %02x gave error %d\n", row.what, int(i), flip, code);
					ASSERT(false);
				}
				bytes[i] ^= char(flip);
			}
		}
	}
	co_return Void();
}

TEST_CASE("/SystemData/valueLists") {
	auto readTags = [](const std::string& data, std::vector<Tag>& into) {
		return errorCodeOf([&] {
			BinaryReader reader(data.data(), int(data.size()), PresetVersion(currentProtocolVersion()));
			reader >> into;
		});
	};
	std::vector<Tag> tags{Tag(5, 5)};
	ASSERT(readTags(bytes("\x00\x00\x00\x00"), tags) == 0 && tags.empty());
	ASSERT(readTags(bytes("\x02\x00\x00\x00\x01\x02\x00\xfe\x2c\x01"), tags) == 0);
	ASSERT(tags == (std::vector<Tag>{Tag(1, 2), Tag(-2, 300)}));
	const std::string malformed[] = {
	    bytes("\x03\x00\x00\x00\x01\x02\x00\xfe\x2c\x01"), // three announced, two present
	    bytes("\xff\xff\xff\xff"),                         // negative count
	    bytes("\x00\x00\x00\x7f\x01\x02\x00"),             // a count far beyond the bytes left
	    bytes("\x01\x00"),
	};
	for (const std::string& data : malformed)
		ASSERT_EQ(readTags(data, tags), error_code_serialization_failed);
	co_return Void();
}
