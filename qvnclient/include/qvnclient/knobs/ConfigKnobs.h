// The configuration database's records of knob settings: the key of one setting (a packed tuple of
// configuration class and knob name) and the change record a configuration write builds from a raw
// key and a value text. Configuration transactions decode keys and build changes with these.
#pragma once

#include <string>

#include "flow/memory/Arena.h"
#include "flow/util/Optional.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "qvnclient/knobs/ConfigKnobValue.h"

struct ConfigKeyRef {
	// Absent for the global class.
	Optional<StringRef> configClass;
	// Lower case, as knob sets register names.
	StringRef knobName;

	ConfigKeyRef() = default;
	ConfigKeyRef(Optional<StringRef> configClass, StringRef knobName) : configClass(configClass), knobName(knobName) {}
	ConfigKeyRef(Arena& arena, const ConfigKeyRef& from);

	// The owning key stored as `key`; invalid_config_db_key when it is not a two-element tuple of
	// (class or null, name). Keys come from the database, so nothing here trusts them.
	static Standalone<ConfigKeyRef> decodeKey(StringRef key);
	// The stored form: the packed tuple (class or null, name) of byte strings.
	Standalone<StringRef> encodeKey() const;

	int expectedSize() const;
	bool operator==(const ConfigKeyRef&) const = default;
};

using ConfigKey = Standalone<ConfigKeyRef>;

// One change of the configuration database; an absent value clears the setting. Points into the
// arena of the writing transaction.
struct ConfigKnobMutation {
	ConfigKeyRef key;
	Optional<ConfigKnobValueRef> value;

	// A setting of the knob named in `key` to `valueText`, parsed for that knob's type. Any runtime,
	// client, server or test knob is accepted: invalid_option for another name, invalid_option_value
	// for a text that does not fit.
	static ConfigKnobMutation set(Arena& arena, StringRef key, const std::string& valueText);
	static ConfigKnobMutation clear(Arena& arena, StringRef key);
};
