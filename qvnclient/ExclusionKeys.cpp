// Codecs of the excluded- and failed-locality keys.
#include "qvnclient/ExclusionKeys.h"

#include "flow/Assert.h"
#include "qvnclient/SystemKeys.h"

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
