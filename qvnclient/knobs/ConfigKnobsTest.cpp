// Configuration-database keys and change records: the key format, the refusal of malformed keys
// and the building of changes from raw keys and value texts.
#include "qvnclient/knobs/ConfigKnobs.h"

#include "flow/actor/ErrorCodeOf.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/ConfigDatabaseKind.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Tuple.h"

TEST_CASE("/qvnclient/ConfigDB/ConfigKey/EncodeDecode") {
	Tuple tuple;
	tuple.append("class-A"_sr).append("test_long"_sr);
	ConfigKey key = ConfigKeyRef::decodeKey(tuple.pack());
	ASSERT(key.configClass.present() && key.configClass.get() == "class-A"_sr);
	ASSERT(key.knobName == "test_long"_sr);
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/ConfigKey/DecodeFailure") {
	Tuple tooMany;
	tooMany.append("s1"_sr).append("s2"_sr).append("s3"_sr);
	Tuple integerName;
	integerName.append("s1"_sr).append(int64_t(5));
	for (const Standalone<StringRef>& bad :
	     {tooMany.pack(), integerName.pack(), Standalone<StringRef>("non-tuple-key"_sr)}) {
		try {
			ConfigKeyRef::decodeKey(bad);
			ASSERT(false);
		} catch (...) {
			Error e = currentError();
			ASSERT_EQ(e.code(), error_code_invalid_config_db_key);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/ConfigKey/layouts") {
	struct KeyCase {
		Tuple key;
		int error;
		bool unpackTraced;
		Optional<const char*> configClass;
	};
	auto tuple = [](auto... elements) { return makeTuple(elements...); };
	const Standalone<StringRef> notATuple("non-tuple-key"_sr);
	const KeyCase cases[] = {
	    {tuple(nullptr, "test_long"_sr), 0, false, {}},
	    // A null class takes the name as text of either kind; any other name is the tuple's error.
	    {tuple(nullptr, Tuple::UnicodeStr("test_long"_sr)), 0, false, {}},
	    {tuple(nullptr, int64_t(5)), error_code_invalid_tuple_data_type, false, {}},
	    {tuple("class-A"_sr, "test_long"_sr), 0, false, "class-A"},
	    {tuple(Tuple::UnicodeStr("class-A"_sr), "test_long"_sr), error_code_invalid_config_db_key, false, {}},
	    {tuple("class-A"_sr, Tuple::UnicodeStr("test_long"_sr)), error_code_invalid_config_db_key, false, {}},
	    {tuple("class-A"_sr, nullptr), error_code_invalid_config_db_key, false, {}},
	    {tuple("s1"_sr), error_code_invalid_config_db_key, false, {}},
	    {Tuple(), error_code_invalid_config_db_key, false, {}},
	};
	for (const KeyCase& c : cases) {
		TraceEventCapture capture;
		ConfigKey decoded;
		ASSERT_EQ(errorCodeOf([&] { decoded = ConfigKeyRef::decodeKey(c.key.pack()); }), c.error);
		ASSERT(capture.eventsOfType("FailedToUnpackConfigKey").empty());
		if (c.error) continue;
		ASSERT(decoded.knobName == "test_long"_sr);
		ASSERT_EQ(decoded.configClass.present(), c.configClass.present());
		if (c.configClass.present())
			ASSERT(decoded.configClass.get() == StringRef(std::string_view(c.configClass.get())));
		// Encoding gives the canonical byte-string layout, which decodes to the same key.
		ASSERT(ConfigKeyRef::decodeKey(decoded.encodeKey()) == decoded);
	}

	TraceEventCapture capture;
	ASSERT_EQ(errorCodeOf([&] { ConfigKeyRef::decodeKey(notATuple); }), error_code_invalid_config_db_key);
	auto events = capture.eventsOfType("FailedToUnpackConfigKey");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "Key"), std::string("non-tuple-key"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "Severity"), std::string("30"));
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/ConfigKnobMutation") {
	struct WriteCase {
		const char* knobName;
		const char* valueText;
		int error;
		const char* valueString;
	};
	// Runtime, client, server and test knobs are all accepted; names are taken as stored.
	const WriteCase cases[] = {
	    {"test_long", "5", 0, "int64_t:5"},
	    {"test_string", "abc", 0, "string:abc"},
	    {"test_bool", "TRUE", 0, "bool:1"},
	    {"min_trace_severity", "30", 0, "int:30"},
	    {"TEST_LONG", "5", error_code_invalid_option, nullptr},
	    {"no_such_knob", "5", error_code_invalid_option, nullptr},
	    {"test_long", "five", error_code_invalid_option_value, nullptr},
	};
	for (const WriteCase& c : cases) {
		Arena arena;
		ConfigKnobMutation mutation;
		{
			Key key = makeTuple("class-A"_sr, StringRef(std::string_view(c.knobName))).pack();
			ASSERT_EQ(errorCodeOf([&] { mutation = ConfigKnobMutation::set(arena, key, c.valueText); }), c.error);
		}
		if (c.error) continue;
		// The record lives in the caller's arena, not in the key it was built from.
		ASSERT(mutation.key.configClass.get() == "class-A"_sr);
		ASSERT(mutation.key.knobName == StringRef(std::string_view(c.knobName)));
		ASSERT_EQ(mutation.value.get().toString(), std::string(c.valueString));
	}

	Arena arena;
	ConfigKnobMutation clear = ConfigKnobMutation::clear(arena, makeTuple(nullptr, "no_such_knob"_sr).pack());
	ASSERT(!clear.key.configClass.present() && clear.key.knobName == "no_such_knob"_sr && !clear.value.present());
	ASSERT_EQ(errorCodeOf([&] { ConfigKnobMutation::clear(arena, "non-tuple-key"_sr); }),
	          error_code_invalid_config_db_key);
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/ConfigDatabaseKind") {
	struct KindCase {
		const char* text;
		ConfigDatabaseKind kind;
		bool traced;
	};
	const KindCase cases[] = {
	    {"disabled", ConfigDatabaseKind::DISABLED, false}, {"simple", ConfigDatabaseKind::SIMPLE, false},
	    {"paxos", ConfigDatabaseKind::PAXOS, false},       {"Paxos", ConfigDatabaseKind::DISABLED, true},
	    {"paxos ", ConfigDatabaseKind::DISABLED, true},    {"", ConfigDatabaseKind::DISABLED, true},
	};
	for (const KindCase& c : cases) {
		TraceEventCapture capture;
		ASSERT(configDatabaseKindFromText(c.text) == c.kind);
		ASSERT_EQ(capture.eventsOfType("InvalidConfigDBString").size(), size_t(c.traced ? 1 : 0));
		if (!c.traced) ASSERT(configDatabaseKindToText(c.kind) == c.text);
	}
	co_return Void();
}
