// JsonWebKeySet: the keys of a JSON Web Key Set ({"keys": [...]}), by key name ("kid"), each a
// public or a private key. EC keys (P-256, P-384, P-521) and RSA keys are read from their
// base64url members; a key with a private member ("d") is a private key.
#pragma once

#include <map>
#include <variant>

#include "flow/util/Optional.h"
#include "flow/tls/PKey.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

struct JsonWebKeySet {
	using Key = std::variant<PublicKey, PrivateKey>;
	std::map<Standalone<StringRef>, Key> keys;

	// Absent when the text is not an object with a "keys" array of valid keys; the reason is
	// traced as "JsonWebKeySetParseError" or "JsonWebKeyParseError" with an "Issue".
	static Optional<JsonWebKeySet> parse(StringRef text);
};
