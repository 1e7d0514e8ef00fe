// The network option setter: checks each value by its kind and stores it in the process-wide
// records, or acts at once for the few options that change the running process.
#include "qvnclient/database/NetworkOptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/Error.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceSetup.h"
#include "flow/trace/Tracer.h"
#include "flow/util/Format.h"
#include "qvnclient/knobs/KnobCollections.h"

NetworkOptions networkOptions;
TLSConfig tlsConfig(TLSEndpointType::CLIENT);

int64_t extractIntOption(Optional<StringRef> value, int64_t minValue, int64_t maxValue) {
	if (!value.present() || value.get().size() != 8) throw invalid_option_value();
	uint64_t bits = 0;
	for (int i = 7; i >= 0; --i)
		bits = (bits << 8) | value.get()[i];
	int64_t number = int64_t(bits);
	if (number < minValue || number > maxValue) throw invalid_option_value();
	return number;
}

namespace {

void requireValue(const Optional<StringRef>& value) {
	if (!value.present()) throw invalid_option_value();
}

void requireNoValue(const Optional<StringRef>& value) {
	if (value.present() && value.get().size() > 0) throw invalid_option_value();
}

// Pieces of `text` between separators; a separator at the very end adds no piece.
std::vector<StringRef> splitPieces(StringRef text, uint8_t separator) {
	std::vector<StringRef> pieces;
	int start = 0;
	for (int i = 0; i < text.size(); ++i) {
		if (text[i] == separator) {
			pieces.push_back(text.substr(start, i - start));
			start = i + 1;
		}
	}
	if (start < text.size()) pieces.push_back(text.substr(start));
	return pieces;
}

bool isIdentifierText(const std::string& text) {
	for (char c : text) {
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
		if (!ok) return false;
	}
	return true;
}

void setKnobOption(NetworkOptions& options, StringRef value, bool networkExists, std::string& messages) {
	std::string text = value.toString();
	TraceEvent("SetKnob").detail("KnobString", text);
	size_t eq = text.find('=');
	if (text.empty() || eq == std::string::npos) {
		TraceEvent(SevWarnAlways, "InvalidKnobString").detail("KnobString", text);
		throw invalid_option_value();
	}
	std::string name = text.substr(0, eq);
	std::string knobText = text.substr(eq + 1);
	try {
		KnobValue parsed = IKnobCollection::parseKnobValue(name, knobText, IKnobCollection::Type::CLIENT);
		if (networkExists)
			IKnobCollection::getMutableGlobalKnobCollection().setKnob(name, parsed);
		else
			options.knobs[name] = parsed;
	} catch (Error&) {
		TraceEvent(SevWarnAlways, "UnrecognizedKnob").detail("Knob", name);
		messages += format("Quorvane client ignoring unrecognized knob option '%s'\n", name.c_str());
	}
}

} // namespace

Standalone<VectorRef<SupportedVersionRef>> parseSupportedVersions(StringRef text) {
	Standalone<VectorRef<SupportedVersionRef>> list;
	for (StringRef piece : splitPieces(text, ';')) {
		std::vector<StringRef> fields = splitPieces(piece, ',');
		SupportedVersionRef entry;
		if (fields.size() == 3) entry = SupportedVersionRef(fields[0], fields[1], fields[2]);
		list.push_back(list.arena(), SupportedVersionRef(list.arena(), entry));
	}
	return list;
}

void applyNetworkOption(NetworkOptions& options, TLSConfig& tls, QVNNetworkOptions::Option option,
                        Optional<StringRef> value, bool networkExists, std::string& messages) {
	using O = QVNNetworkOptions;
	auto text = [&] { return value.get().toString(); };
	switch (option) {
	case O::TRACE_ENABLE:
		options.traceDirectory = value.present() ? text() : std::string();
		break;
	case O::TRACE_ROLL_SIZE:
		options.traceRollSize = uint64_t(extractIntOption(value, 0, INT64_MAX));
		break;
	case O::TRACE_MAX_LOGS_SIZE:
		options.traceMaxLogsSize = uint64_t(extractIntOption(value, 0, INT64_MAX));
		break;
	case O::TRACE_LOG_GROUP:
		if (!value.present()) break;
		if (isTraceLoggingOn())
			setProcessLogGroup(text());
		else
			options.traceLogGroup = text();
		break;
	case O::TRACE_FORMAT:
		requireValue(value);
		options.traceFormat = text();
		if (!isKnownTraceFormat(options.traceFormat)) {
			messages += format("Unrecognized trace format: `%s'\n", options.traceFormat.c_str());
			throw invalid_option_value();
		}
		break;
	case O::TRACE_CLOCK_SOURCE:
		requireValue(value);
		options.traceClockSource = text();
		if (!isKnownTraceClock(options.traceClockSource)) {
			messages += format("Unrecognized trace clock source: `%s'\n", options.traceClockSource.c_str());
			throw invalid_option_value();
		}
		break;
	case O::TRACE_FILE_IDENTIFIER:
		requireValue(value);
		options.traceFileIdentifier = text();
		if (int64_t(options.traceFileIdentifier.size()) > CLIENT_KNOBS->TRACE_LOG_FILE_IDENTIFIER_MAX_LENGTH) {
			messages += "Trace file identifier provided is too long.\n";
			throw invalid_option_value();
		}
		if (!isIdentifierText(options.traceFileIdentifier)) {
			messages += "Trace file identifier should only contain alphanumerics and underscores.\n";
			throw invalid_option_value();
		}
		break;
	case O::TRACE_INITIALIZE_ON_SETUP:
		options.traceInitializeOnSetup = true;
		break;
	case O::TRACE_PARTIAL_FILE_SUFFIX:
		requireValue(value);
		options.tracePartialFileSuffix = text();
		break;
	case O::KNOB:
		requireValue(value);
		setKnobOption(options, value.get(), networkExists, messages);
		break;
	case O::TLS_PLUGIN:
		requireValue(value);
		break;
	case O::TLS_CERT_BYTES:
		requireValue(value);
		tls.setCertificateBytes(text());
		break;
	case O::TLS_CERT_PATH:
		requireValue(value);
		tls.setCertificatePath(text());
		break;
	case O::TLS_KEY_BYTES:
		requireValue(value);
		tls.setKeyBytes(text());
		break;
	case O::TLS_KEY_PATH:
		requireValue(value);
		tls.setKeyPath(text());
		break;
	case O::TLS_VERIFY_PEERS:
		requireValue(value);
		tls.setVerifyPeers({ text() });
		break;
	case O::TLS_CA_BYTES:
		requireValue(value);
		tls.setCABytes(text());
		break;
	case O::TLS_CA_PATH:
		requireValue(value);
		tls.setCAPath(text());
		break;
	case O::TLS_PASSWORD:
		requireValue(value);
		tls.setPassword(text());
		break;
	case O::DISABLE_CLIENT_STATISTICS_LOGGING:
		requireNoValue(value);
		options.logClientInfo = false;
		break;
	case O::ENABLE_RUN_LOOP_PROFILING:
		requireNoValue(value);
		options.runLoopProfilingEnabled = true;
		break;
	case O::CLIENT_BUGGIFY_ENABLE:
		setBuggifyEnabled(true, BuggifyKind::Client);
		break;
	case O::CLIENT_BUGGIFY_DISABLE:
		setBuggifyEnabled(false, BuggifyKind::Client);
		break;
	case O::CLIENT_BUGGIFY_SECTION_ACTIVATED_PROBABILITY:
		requireValue(value);
		forgetBuggifySites(BuggifyKind::Client);
		sectionActivatedProbability[int(BuggifyKind::Client)] = double(extractIntOption(value, 0, 100)) / 100.0;
		break;
	case O::CLIENT_BUGGIFY_SECTION_FIRED_PROBABILITY:
		requireValue(value);
		sectionFiredProbability[int(BuggifyKind::Client)] = double(extractIntOption(value, 0, 100)) / 100.0;
		break;
	case O::DISTRIBUTED_CLIENT_TRACER:
		requireValue(value);
		selectTracer(tracerKindFromOption(text()));
		break;
	case O::SUPPORTED_CLIENT_VERSIONS: {
		ASSERT(networkExists);
		ASSERT(value.present());
		if (!networkExists || !value.present()) throw internal_error();
		Standalone<VectorRef<SupportedVersionRef>> list = parseSupportedVersions(value.get());
		ASSERT(list.size() > 0);
		if (list.size() == 0) throw internal_error();
		options.supportedVersions->versions = list;
		break;
	}
	case O::EXTERNAL_CLIENT:
		options.primaryClient = false;
		break;
	default:
		break;
	}
}

void setNetworkOption(QVNNetworkOptions::Option option, Optional<StringRef> value) {
	std::string messages;
	try {
		applyNetworkOption(networkOptions, tlsConfig, option, value, g_network != nullptr, messages);
	} catch (...) {
		std::fputs(messages.c_str(), stderr);
		throw;
	}
	std::fputs(messages.c_str(), stderr);
}
