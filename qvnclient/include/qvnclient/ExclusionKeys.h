// Keys of the excluded and failed localities: the prefix followed by the locality text, byte for
// byte. The configuration reader decodes them from its raw key-values; the exclusion commands
// write and clear them.
#pragma once

#include <string>

#include "qvnclient/Key.h"

std::string encodeExcludedLocalityKey(const std::string& locality);
std::string encodeFailedLocalityKey(const std::string& locality);
// A key outside the prefix fails with internal_error.
std::string decodeExcludedLocalityKey(KeyRef key);
std::string decodeFailedLocalityKey(KeyRef key);
