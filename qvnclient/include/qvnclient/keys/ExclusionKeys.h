// Keys of the excluded and failed servers and localities: the prefix followed by the exclusion's
// text form or the locality text, byte for byte. The configuration reader decodes them from its
// raw key-values; the exclusion commands write and clear them.
#pragma once

#include <string>

#include "qvnclient/types/AddressExclusion.h"
#include "qvnclient/types/Key.h"

std::string encodeExcludedServersKey(const AddressExclusion& server);
std::string encodeFailedServersKey(const AddressExclusion& server);
// A key outside the prefix fails with internal_error; unusable text gives the empty exclusion.
AddressExclusion decodeExcludedServersKey(KeyRef key);
AddressExclusion decodeFailedServersKey(KeyRef key);

std::string encodeExcludedLocalityKey(const std::string& locality);
std::string encodeFailedLocalityKey(const std::string& locality);
// A key outside the prefix fails with internal_error.
std::string decodeExcludedLocalityKey(KeyRef key);
std::string decodeFailedLocalityKey(KeyRef key);
