// The exclusion keys: the bytes of server and locality entries, their decoding, and refusal of
// the other family's keys.
#include "qvnclient/keys/ExclusionKeys.h"

#include <string>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

TEST_CASE("/qvnclient/ExclusionKeys/servers") {
	const IPAddress v6loopback(IPAddress::IPv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
	const AddressExclusion machine(IPAddress(0x0A010203)), process(IPAddress(0x0A010203), 4500),
	    v6process(v6loopback, 4500);
	ASSERT(encodeExcludedServersKey(machine) == "\xff/conf/excluded/10.1.2.3");
	ASSERT(encodeExcludedServersKey(process) == "\xff/conf/excluded/10.1.2.3:4500");
	ASSERT(encodeFailedServersKey(v6process) == "\xff/conf/failed/[::1]:4500");
	for (const AddressExclusion& e : {machine, process, v6process}) {
		ASSERT(decodeExcludedServersKey(StringRef(encodeExcludedServersKey(e))) == e);
		ASSERT(decodeFailedServersKey(StringRef(encodeFailedServersKey(e))) == e);
	}

	// The prefix alone and a TLS address decode to the empty exclusion.
	ASSERT(decodeExcludedServersKey(excludedServersPrefix).isEmpty());
	ASSERT(decodeFailedServersKey("\xff/conf/failed/10.1.2.3:4500:tls"_sr).isEmpty());
	// Each decoder refuses the other family's keys.
	const std::string failedKey = encodeFailedServersKey(process), excludedKey = encodeExcludedServersKey(process);
	ASSERT(errorCodeOf([&] { decodeExcludedServersKey(StringRef(failedKey)); }) == error_code_internal_error);
	ASSERT(errorCodeOf([&] { decodeFailedServersKey(StringRef(excludedKey)); }) == error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/ExclusionKeys/localities") {
	const std::string locality = "locality_zoneid:a/b:c";
	ASSERT(encodeExcludedLocalityKey(locality) == "\xff/conf/excluded_locality/" + locality);
	ASSERT(decodeExcludedLocalityKey(StringRef(encodeExcludedLocalityKey(locality))) == locality);
	ASSERT(decodeFailedLocalityKey(StringRef(encodeFailedLocalityKey(locality))) == locality);
	ASSERT(decodeFailedLocalityKey(failedLocalityPrefix).empty());
	const std::string failedKey = encodeFailedLocalityKey(locality);
	ASSERT(errorCodeOf([&] { decodeExcludedLocalityKey(StringRef(failedKey)); }) == error_code_internal_error);
	co_return Void();
}
