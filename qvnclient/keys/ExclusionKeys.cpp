// Codecs of the excluded- and failed-server and -locality keys.
#include "qvnclient/keys/ExclusionKeys.h"

#include "flow/actor/Assert.h"
#include "qvnclient/keys/SystemKeys.h"

std::string encodeExcludedServersKey(const AddressExclusion& server) {
	return excludedServersPrefix.toString() + server.toString();
}

std::string encodeFailedServersKey(const AddressExclusion& server) {
	return failedServersPrefix.toString() + server.toString();
}

AddressExclusion decodeExcludedServersKey(KeyRef key) {
	ASSERT(key.startsWith(excludedServersPrefix));
	return AddressExclusion::parse(key.substr(excludedServersPrefix.size()));
}

AddressExclusion decodeFailedServersKey(KeyRef key) {
	ASSERT(key.startsWith(failedServersPrefix));
	return AddressExclusion::parse(key.substr(failedServersPrefix.size()));
}

std::string encodeExcludedLocalityKey(const std::string& locality) {
	return excludedLocalityPrefix.toString() + locality;
}

std::string encodeFailedLocalityKey(const std::string& locality) {
	return failedLocalityPrefix.toString() + locality;
}

std::string decodeExcludedLocalityKey(KeyRef key) {
	ASSERT(key.startsWith(excludedLocalityPrefix));
	return key.substr(excludedLocalityPrefix.size()).toString();
}

std::string decodeFailedLocalityKey(KeyRef key) {
	ASSERT(key.startsWith(failedLocalityPrefix));
	return key.substr(failedLocalityPrefix.size()).toString();
}
