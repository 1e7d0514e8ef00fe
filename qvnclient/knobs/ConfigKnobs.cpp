// Decoding and encoding configuration-database keys, and building change records from raw keys.
#include "qvnclient/knobs/ConfigKnobs.h"

#include "flow/actor/Error.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/trace/Trace.h"
#include "qvnclient/types/Tuple.h"

ConfigKeyRef::ConfigKeyRef(Arena& arena, const ConfigKeyRef& from) : knobName(arena, from.knobName) {
	if (from.configClass.present()) configClass = StringRef(arena, from.configClass.get());
}

ConfigKey ConfigKeyRef::decodeKey(StringRef key) {
	Tuple tuple;
	try {
		tuple = Tuple::unpack(key);
	} catch (Error& e) {
		TraceEvent(SevWarnAlways, "FailedToUnpackConfigKey").error(e).detail("Key", key.printable());
		throw invalid_config_db_key();
	}
	if (tuple.size() != 2) throw invalid_config_db_key();

	// ConfigKey copies the elements' bytes into an arena of its own.
	if (tuple.getType(0) == Tuple::NULL_TYPE) {
		Standalone<StringRef> knobName = tuple.getString(1);
		return ConfigKey(ConfigKeyRef(Optional<StringRef>(), knobName));
	}
	if (tuple.getType(0) != Tuple::BYTES || tuple.getType(1) != Tuple::BYTES) throw invalid_config_db_key();
	Standalone<StringRef> configClass = tuple.getString(0);
	Standalone<StringRef> knobName = tuple.getString(1);
	return ConfigKey(ConfigKeyRef(StringRef(configClass), knobName));
}

Standalone<StringRef> ConfigKeyRef::encodeKey() const {
	Tuple tuple;
	if (configClass.present())
		tuple.append(configClass.get());
	else
		tuple.appendNull();
	return tuple.append(knobName).pack();
}

int ConfigKeyRef::expectedSize() const {
	return knobName.size() + (configClass.present() ? configClass.get().size() : 0);
}

ConfigKnobMutation ConfigKnobMutation::set(Arena& arena, StringRef key, const std::string& valueText) {
	ConfigKey decoded = ConfigKeyRef::decodeKey(key);
	KnobValue parsed =
	    IKnobCollection::parseKnobValue(decoded.knobName.toStringView(), valueText, IKnobCollection::Type::TEST);
	return ConfigKnobMutation{ConfigKeyRef(arena, decoded), ConfigKnobValueRef::create(arena, parsed)};
}

ConfigKnobMutation ConfigKnobMutation::clear(Arena& arena, StringRef key) {
	return ConfigKnobMutation{ConfigKeyRef(arena, ConfigKeyRef::decodeKey(key)), Optional<ConfigKnobValueRef>()};
}
