// The process-wide settings of the database client (`networkOptions`, `tlsConfig`) and the one
// setter that programs change them through, by the code of the network option table. Set-up,
// tracing and database creation (NetworkSetup.h) read them; the integer reader is shared with the
// database and transaction options.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "flow/knobs/Knobs.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/memory/VectorRef.h"
#include "flow/tls/TLSConfig.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnclient/types/QVNOptions.h"

// One supported client version: release, source and protocol version texts ("Unknown" each when
// not given).
using SupportedVersionRef = ClientVersionRecord;

// The shared holder of the supported-version list: every client-information monitor keeps the
// same holder, so a replaced list reaches the running monitors.
struct SupportedVersionsHolder : ThreadUnsafeReferenceCounted<SupportedVersionsHolder> {
	Standalone<VectorRef<SupportedVersionRef>> versions;
};

struct NetworkOptions {
	Optional<std::string> traceDirectory; // present: tracing on ("" is the working directory)
	uint64_t traceRollSize = 10485760;
	uint64_t traceMaxLogsSize = 104857600;
	std::string traceLogGroup = "default";
	std::string traceFormat = "xml";
	std::string traceClockSource = "now";
	std::string traceFileIdentifier;
	std::string tracePartialFileSuffix;
	bool traceInitializeOnSetup = false;
	Optional<bool> logClientInfo;
	Reference<SupportedVersionsHolder> supportedVersions{new SupportedVersionsHolder()};
	bool runLoopProfilingEnabled = false;
	bool primaryClient = true;
	// Knob settings made before the network exists, applied by set-up in name order.
	std::map<std::string, KnobValue> knobs;
};

extern NetworkOptions networkOptions;
extern TLSConfig tlsConfig;

// Present, exactly 8 bytes, little-endian signed, within [minValue, maxValue]; else
// invalid_option_value.
int64_t extractIntOption(Optional<StringRef> value, int64_t minValue = INT64_MIN, int64_t maxValue = INT64_MAX);

// Raises invalid_option_value for a bad value, internal_error for SUPPORTED_CLIENT_VERSIONS
// without a network or a value; codes without an effect are accepted.
void setNetworkOption(QVNNetworkOptions::Option option, Optional<StringRef> value = Optional<StringRef>());

// The same on given records. Messages meant for standard error are appended to `messages`
// (setNetworkOption prints them); `networkExists` decides where a knob setting goes.
void applyNetworkOption(NetworkOptions& options, TLSConfig& tls, QVNNetworkOptions::Option option,
                        Optional<StringRef> value, bool networkExists, std::string& messages);

// The SUPPORTED_CLIENT_VERSIONS text as a list: pieces at ";", fields at ",".
Standalone<VectorRef<SupportedVersionRef>> parseSupportedVersions(StringRef text);
