// Network options by example: one table of (code, value) → stored member, error and message,
// knob settings before and after the network exists, and the supported-version list's split.
#include "qvnclient/database/NetworkOptions.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

using O = QVNNetworkOptions;

std::string le64(int64_t v) {
	std::string bytes(8, '\0');
	for (int i = 0; i < 8; ++i)
		bytes[i] = char((uint64_t(v) >> (8 * i)) & 0xff);
	return bytes;
}

struct OptionCase {
	O::Option option;
	Optional<std::string> value;
	int error; // 0 for success
	std::string messages;
	std::function<bool(const NetworkOptions&)> holds;
};

Optional<StringRef> asValue(const Optional<std::string>& v) {
	return v.present() ? Optional<StringRef>(StringRef(v.get())) : Optional<StringRef>();
}

} // namespace

TEST_CASE("/qvnclient/database/NetworkOptions/table") {
	const std::string id50(50, 'a'), id51(51, 'b');
	const Optional<std::string> none;
	const std::vector<OptionCase> cases = {
		{ O::TRACE_ENABLE, none, 0, "", [](auto& o) { return o.traceDirectory == Optional<std::string>(""); } },
		{ O::TRACE_ENABLE, "/tmp/x", 0, "", [](auto& o) { return o.traceDirectory.get() == "/tmp/x"; } },
		{ O::TRACE_ROLL_SIZE, le64(0), 0, "", [](auto& o) { return o.traceRollSize == 0; } },
		{ O::TRACE_ROLL_SIZE, le64(INT64_MAX), 0, "", [](auto& o) { return o.traceRollSize == uint64_t(INT64_MAX); } },
		{ O::TRACE_ROLL_SIZE, std::string(4, '\1'), 2006, "", [](auto& o) { return o.traceRollSize == 10485760; } },
		{ O::TRACE_ROLL_SIZE, le64(-1), 2006, "", [](auto& o) { return o.traceRollSize == 10485760; } },
		{ O::TRACE_ROLL_SIZE, none, 2006, "", [](auto& o) { return o.traceRollSize == 10485760; } },
		{ O::TRACE_MAX_LOGS_SIZE, le64(5), 0, "", [](auto& o) { return o.traceMaxLogsSize == 5; } },
		{ O::TRACE_LOG_GROUP, none, 0, "", [](auto& o) { return o.traceLogGroup == "default"; } },
		{ O::TRACE_FORMAT, "JSON", 0, "", [](auto& o) { return o.traceFormat == "JSON"; } },
		{ O::TRACE_FORMAT, "yaml", 2006, "Unrecognized trace format: `yaml'\n",
		  [](auto& o) { return o.traceFormat == "yaml"; } },
		{ O::TRACE_FORMAT, none, 2006, "", [](auto& o) { return o.traceFormat == "xml"; } },
		{ O::TRACE_CLOCK_SOURCE, "RealTime", 0, "", [](auto& o) { return o.traceClockSource == "RealTime"; } },
		{ O::TRACE_CLOCK_SOURCE, "sundial", 2006, "Unrecognized trace clock source: `sundial'\n",
		  [](auto& o) { return o.traceClockSource == "sundial"; } },
		{ O::TRACE_FILE_IDENTIFIER, id50, 0, "", [=](auto& o) { return o.traceFileIdentifier == id50; } },
		{ O::TRACE_FILE_IDENTIFIER, id51, 2006, "Trace file identifier provided is too long.\n",
		  [=](auto& o) { return o.traceFileIdentifier == id51; } },
		{ O::TRACE_FILE_IDENTIFIER, "a-b", 2006,
		  "Trace file identifier should only contain alphanumerics and underscores.\n",
		  [](auto& o) { return o.traceFileIdentifier == "a-b"; } },
		{ O::TRACE_FILE_IDENTIFIER, "", 0, "", [](auto& o) { return o.traceFileIdentifier.empty(); } },
		{ O::TRACE_INITIALIZE_ON_SETUP, none, 0, "", [](auto& o) { return o.traceInitializeOnSetup; } },
		{ O::TRACE_PARTIAL_FILE_SUFFIX, ".tmp", 0, "", [](auto& o) { return o.tracePartialFileSuffix == ".tmp"; } },
		{ O::TRACE_PARTIAL_FILE_SUFFIX, none, 2006, "", [](auto& o) { return o.tracePartialFileSuffix.empty(); } },
		{ O::KNOB, "", 2006, "", [](auto& o) { return o.knobs.empty(); } },
		{ O::KNOB, "NO_EQUALS_SIGN", 2006, "", [](auto& o) { return o.knobs.empty(); } },
		{ O::KNOB, "no_such_knob=1", 0, "Quorvane client ignoring unrecognized knob option 'no_such_knob'\n",
		  [](auto& o) { return o.knobs.empty(); } },
		{ O::KNOB, "trace_log_file_identifier_max_length=x=1", 0,
		  "Quorvane client ignoring unrecognized knob option 'trace_log_file_identifier_max_length'\n",
		  [](auto& o) { return o.knobs.empty(); } },
		{ O::KNOB, "trace_log_file_identifier_max_length=7", 0, "",
		  [](auto& o) {
		      return o.knobs.size() == 1 &&
		             std::get<int>(o.knobs.at("trace_log_file_identifier_max_length")) == 7;
		  } },
		{ O::DISABLE_CLIENT_STATISTICS_LOGGING, "", 0, "",
		  [](auto& o) { return o.logClientInfo == Optional<bool>(false); } },
		{ O::DISABLE_CLIENT_STATISTICS_LOGGING, "x", 2006, "", [](auto& o) { return !o.logClientInfo.present(); } },
		{ O::ENABLE_RUN_LOOP_PROFILING, none, 0, "", [](auto& o) { return o.runLoopProfilingEnabled; } },
		{ O::ENABLE_RUN_LOOP_PROFILING, "1", 2006, "", [](auto& o) { return !o.runLoopProfilingEnabled; } },
		{ O::EXTERNAL_CLIENT, none, 0, "", [](auto& o) { return !o.primaryClient; } },
		{ O::CLIENT_BUGGIFY_SECTION_FIRED_PROBABILITY, le64(101), 2006, "", [](auto&) { return true; } },
		{ O::CLIENT_BUGGIFY_SECTION_ACTIVATED_PROBABILITY, none, 2006, "", [](auto&) { return true; } },
		{ O::DISTRIBUTED_CLIENT_TRACER, "NONE", 2006, "", [](auto&) { return true; } },
		{ O::TLS_CERT_PATH, none, 2006, "", [](auto&) { return true; } },
		{ O::BUGGIFY_ENABLE, "anything", 0, "", [](auto&) { return true; } },
		{ O::CLIENT_TMP_DIR, none, 0, "", [](auto&) { return true; } },
		{ O::Option(12345), none, 0, "", [](auto&) { return true; } },
	};
	for (size_t i = 0; i < cases.size(); ++i) {
		const OptionCase& c = cases[i];
		NetworkOptions options;
		TLSConfig tls(TLSEndpointType::CLIENT);
		std::string messages;
		int code = errorCodeOf([&] { applyNetworkOption(options, tls, c.option, asValue(c.value), false, messages); });
		if (code != c.error || messages != c.messages || !c.holds(options)) {
			printf("case %zu: option %d gave %d, messages '%s'\n", i, int(c.option), code, messages.c_str());
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/database/NetworkOptions/extractIntOption") {
	struct Case {
		Optional<std::string> value;
		int64_t min, max;
		int error;
		int64_t result;
	};
	const std::vector<Case> cases = {
		{ le64(0), 0, 100, 0, 0 },          { le64(100), 0, 100, 0, 100 },   { le64(101), 0, 100, 2006, 0 },
		{ le64(-1), 0, 100, 2006, 0 },      { le64(-5), -5, 5, 0, -5 },      { std::string(7, '\0'), 0, 1, 2006, 0 },
		{ std::string(9, '\0'), 0, 1, 2006, 0 }, { Optional<std::string>(), 0, 1, 2006, 0 },
		{ std::string("\x01\x02\0\0\0\0\0\0", 8), 0, INT64_MAX, 0, 0x0201 },
	};
	for (const Case& c : cases) {
		int64_t got = 0;
		int code = errorCodeOf([&] { got = extractIntOption(asValue(c.value), c.min, c.max); });
		ASSERT_EQ(code, c.error);
		if (!code) ASSERT_EQ(got, c.result);
	}
	co_return Void();
}

// The later of two settings of one knob is the one stored; a second name sorts beside it.
TEST_CASE("/qvnclient/database/NetworkOptions/knobsBeforeSetup") {
	NetworkOptions options;
	TLSConfig tls;
	std::string messages;
	TraceEventCapture capture;
	applyNetworkOption(options, tls, O::KNOB, "trace_log_file_identifier_max_length=7"_sr, false, messages);
	applyNetworkOption(options, tls, O::KNOB, "trace_log_file_identifier_max_length=9"_sr, false, messages);
	applyNetworkOption(options, tls, O::KNOB, "location_cache_eviction_size=11"_sr, false, messages);
	ASSERT(messages.empty());
	ASSERT_EQ(options.knobs.size(), size_t(2));
	ASSERT_EQ(options.knobs.begin()->first, "location_cache_eviction_size");
	ASSERT_EQ(std::get<int>(options.knobs.at("trace_log_file_identifier_max_length")), 9);
	ASSERT_EQ(capture.eventsOfType("SetKnob").size(), size_t(3));
	applyNetworkOption(options, tls, O::KNOB, "bogus=1"_sr, false, messages);
	auto unknown = capture.eventsOfType("UnrecognizedKnob");
	ASSERT_EQ(unknown.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(unknown[0], "Knob"), "bogus");
	co_return Void();
}

TEST_CASE("/qvnclient/database/NetworkOptions/tls") {
	NetworkOptions options;
	TLSConfig tls(TLSEndpointType::CLIENT);
	std::string messages;
	applyNetworkOption(options, tls, O::TLS_VERIFY_PEERS, "Check.Valid=0"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_VERIFY_PEERS, "I.CN=x"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_PASSWORD, "secret"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_CERT_PATH, "/nonexistent/cert.pem"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_CERT_BYTES, "CERT"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_KEY_BYTES, "KEY"_sr, false, messages);
	applyNetworkOption(options, tls, O::TLS_CA_BYTES, "CA"_sr, false, messages);
	LoadedTLSConfig loaded = tls.loadSync();
	ASSERT(loaded.verifyPeers == std::vector<std::string>{ "I.CN=x" });
	ASSERT_EQ(loaded.password, "secret");
	ASSERT_EQ(loaded.certBytes, "CERT");
	ASSERT_EQ(tls.getCertificatePathSync(), "");
	co_return Void();
}

TEST_CASE("/qvnclient/database/NetworkOptions/supportedVersions") {
	struct Case {
		const char* text;
		std::vector<std::vector<std::string>> entries;
	};
	const std::vector<Case> cases = {
		{ "7.3.0,abc,fdb00b073000000;7.1", { { "7.3.0", "abc", "fdb00b073000000" }, { "Unknown", "Unknown", "Unknown" } } },
		{ "a,b,c;", { { "a", "b", "c" } } },
		{ ";a,b,c", { { "Unknown", "Unknown", "Unknown" }, { "a", "b", "c" } } },
		{ "a,b,c,", { { "a", "b", "c" } } },
		{ "", {} },
	};
	for (const Case& c : cases) {
		Standalone<VectorRef<SupportedVersionRef>> list = parseSupportedVersions(StringRef(std::string(c.text)));
		ASSERT_EQ(size_t(list.size()), c.entries.size());
		for (size_t i = 0; i < c.entries.size(); ++i) {
			ASSERT_EQ(list[i].releaseVersion.toString(), c.entries[i][0]);
			ASSERT_EQ(list[i].sourceVersion.toString(), c.entries[i][1]);
			ASSERT_EQ(list[i].protocolVersion.toString(), c.entries[i][2]);
		}
	}
	// The shared holder takes the new list; an empty text is refused.
	NetworkOptions options;
	TLSConfig tls;
	std::string messages;
	Reference<SupportedVersionsHolder> held = options.supportedVersions;
	applyNetworkOption(options, tls, O::SUPPORTED_CLIENT_VERSIONS, "a,b,c"_sr, true, messages);
	ASSERT_EQ(held->versions.size(), 1);
	ASSERT_EQ(errorCodeOf([&] { applyNetworkOption(options, tls, O::SUPPORTED_CLIENT_VERSIONS, ""_sr, true, messages); }),
	          error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { applyNetworkOption(options, tls, O::SUPPORTED_CLIENT_VERSIONS, "a,b,c"_sr, false, messages); }),
	          error_code_internal_error);
	co_return Void();
}
