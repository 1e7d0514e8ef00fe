// Option effects and the post-scan checks.
#include "qvnbackup/options/CommandLineSettings.h"

#include <cstdio>

#include "flow/actor/Error.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/platform/Files.h"
#include "flow/trace/TraceSetup.h"
#include "flow/util/ParseUnits.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

// The C library's reading: leading white space and a sign, then digits; the rest is ignored.
Optional<int> scanInt(const std::string& text) {
	int value = 0;
	if (std::sscanf(text.c_str(), "%d", &value) != 1) return {};
	return value;
}

Optional<int64_t> scanInt64(const std::string& text) {
	long long value = 0;
	if (std::sscanf(text.c_str(), "%lld", &value) != 1) return {};
	return int64_t(value);
}

// A plain absolute directory names a local-directory container.
std::string containerUrl(const std::string& value) {
	return !value.empty() && value[0] == '/' ? "file://" + value : value;
}

// N days back as a relative (negative) version; wraps rather than overflowing, as the days'
// count is the user's to choose.
Version daysBack(int64_t days) {
	uint64_t perDay = uint64_t(86400) * uint64_t(CLIENT_KNOBS->CORE_VERSIONSPERSECOND);
	return int64_t(uint64_t(days) * (~perDay + 1));
}

void lowerAscii(std::string& text) {
	for (char& c : text)
		if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

} // namespace

CommandLineSettings::CommandLineSettings()
    : snapshotIntervalSeconds(CLIENT_KNOBS->BACKUP_DEFAULT_SNAPSHOT_INTERVAL_SEC) {}

void printTryHelp(const std::string& programArg, std::FILE* err) {
	std::fprintf(err, "Try `%s --help' for more information.\n", programArg.c_str());
}

OptionOutcome applyOption(CommandLineSettings& s, const OptionScanner& scanner, const std::string& programArg,
                          std::FILE* err) {
	auto usageError = [&](const char* format, const std::string& value) {
		std::fprintf(err, format, value.c_str());
		printTryHelp(programArg, err);
		return OptionOutcome::Fail;
	};
	switch (scanner.lastError()) {
	case OptionScanner::NONE:
		break;
	case OptionScanner::UNKNOWN_OPTION:
		return usageError("ERROR: unknown option `%s'\n", scanner.optionText());
	case OptionScanner::ARGUMENT_GIVEN:
		return usageError("ERROR: argument given for option `%s'\n", scanner.optionText());
	case OptionScanner::MISSING_ARGUMENT:
		return usageError("ERROR: missing argument for option `%s'\n", scanner.optionText());
	default:
		return usageError("ERROR: invalid argument to option `%s'\n", scanner.optionText());
	}

	const std::string arg = scanner.optionArg().orDefault(std::string());
	auto setInt = [&](int& field, const char* format) {
		Optional<int> value = scanInt(arg);
		if (!value.present()) return usageError(format, arg);
		field = value.get();
		return OptionOutcome::Continue;
	};
	auto setInt64 = [&](int64_t& field, const char* format) {
		Optional<int64_t> value = scanInt64(arg);
		if (!value.present()) return usageError(format, arg);
		field = value.get();
		return OptionOutcome::Continue;
	};
	auto addRanges = [&](KeyRanges& ranges, const std::string& text) {
		try {
			parseKeyRangeArguments(text, ranges, err);
		} catch (...) {
			printTryHelp(programArg, err);
			return OptionOutcome::Fail;
		}
		return OptionOutcome::Continue;
	};
	auto setMemory = [&](uint64_t& field, const char* format) {
		Optional<uint64_t> bytes = parseWithUnit(arg, "MiB");
		if (!bytes.present()) {
			std::fprintf(err, format, arg.c_str());
			printTryHelp(programArg, err);
			return OptionOutcome::ExitNow;
		}
		field = bytes.get();
		return OptionOutcome::Continue;
	};
	auto setVersion = [&](Version& field) {
		Optional<int64_t> version = tryParseVersionArgument(arg.c_str(), CLIENT_KNOBS->CORE_VERSIONSPERSECOND);
		if (!version.present()) {
			std::fprintf(err, "Could not parse version: %s\n", arg.c_str());
			return OptionOutcome::ExitNow;
		}
		field = version.get();
		return OptionOutcome::Continue;
	};
	auto setPrefix = [&](std::string& field, const char* message) {
		bool failed = false;
		std::string prefix = unescapeKeyString(arg, failed, err);
		if (failed) {
			std::fputs(message, err);
			printTryHelp(programArg, err);
			return OptionOutcome::Fail;
		}
		field = prefix;
		return OptionOutcome::Continue;
	};

	constexpr const char* snapshotMessage = "ERROR: Could not parse snapshot interval `%s'\n";
	constexpr const char* expirationMessage = "ERROR: Could not parse expiration version `%s'\n";
	constexpr const char* databaseVersionMessage = "ERROR: Could not parse database version `%s'\n";

	switch (scanner.optionId()) {
	case OPT_DESTCONTAINER:
		s.backupContainerUrl = containerUrl(arg);
		s.modify.destinationUrl = s.backupContainerUrl;
		return OptionOutcome::Continue;
	case OPT_SNAPSHOT_INTERVAL: {
		OptionOutcome outcome = setInt(s.snapshotIntervalSeconds, snapshotMessage);
		if (outcome == OptionOutcome::Continue) s.modify.snapshotIntervalSeconds = s.snapshotIntervalSeconds;
		return outcome;
	}
	case OPT_INITIAL_SNAPSHOT_INTERVAL:
		return setInt(s.initialSnapshotIntervalSeconds, snapshotMessage);
	case OPT_ACTIVE_SNAPSHOT_INTERVAL: {
		int seconds = 0;
		OptionOutcome outcome = setInt(seconds, snapshotMessage);
		if (outcome == OptionOutcome::Continue) s.modify.activeSnapshotIntervalSeconds = seconds;
		return outcome;
	}
	case OPT_ERRORLIMIT:
		return setInt(s.errorLimit, "ERROR: Could not parse max number of errors `%s'\n");
	case OPT_NO_STOP_WHEN_DONE:
		s.stopWhenDone = false;
		return OptionOutcome::Continue;
	case OPT_EXPIRE_BEFORE_VERSION:
		return setInt64(s.expireBeforeVersion, expirationMessage);
	case OPT_EXPIRE_BEFORE_TIMESTAMP:
		s.expireBeforeTimestamp = arg;
		return OptionOutcome::Continue;
	case OPT_DELETE_BEFORE_DAYS:
	case OPT_MIN_RESTORABLE_DAYS: {
		int64_t days = 0;
		OptionOutcome outcome = setInt64(days, expirationMessage);
		if (outcome != OptionOutcome::Continue) return outcome;
		(scanner.optionId() == OPT_DELETE_BEFORE_DAYS ? s.expireBeforeVersion : s.restorableAfterVersion) =
		    daysBack(days);
		return outcome;
	}
	case OPT_RESTORABLE_AFTER_VERSION:
		return setInt64(s.restorableAfterVersion, expirationMessage);
	case OPT_RESTORABLE_AFTER_TIMESTAMP:
		s.restorableAfterTimestamp = arg;
		return OptionOutcome::Continue;
	case OPT_BASE_URL:
		s.baseUrl = arg;
		return OptionOutcome::Continue;
	case OPT_BLOB_CREDENTIALS:
		s.tls.blobCredentials.push_back(arg);
		return OptionOutcome::Continue;
	case OPT_DEEP:
		s.deep = true;
		return OptionOutcome::Continue;
	case OPT_VERSION_TIMESTAMPS:
		s.versionTimestamps = true;
		return OptionOutcome::Continue;
	case OPT_BEGIN:
		return setVersion(s.dumpBegin);
	case OPT_END:
		return setVersion(s.dumpEnd);
	case OPT_JSON:
		s.json = true;
		return OptionOutcome::Continue;
	case OPT_DELETE_DATA:
		s.deleteData = true;
		return OptionOutcome::Continue;
	case OPT_MIN_CLEANUP_SECONDS:
		s.knobs.emplace_back("min_cleanup_seconds", arg);
		return OptionOutcome::Continue;
	case OPT_PARTITIONED_LOG_EXPERIMENTAL:
		s.partitionedLog = true;
		return OptionOutcome::Continue;
	case OPT_ENCRYPT_FILES: {
		Optional<int> value = scanInt(arg);
		if (!value.present()) {
			std::fprintf(err, "ERROR: Could not parse encrypt-files `%s'\n", arg.c_str());
			return OptionOutcome::Fail;
		}
		if (value.get() != 0 && value.get() != 1) {
			std::fputs("ERROR: encrypt-files must be either 0 or 1\n", err);
			return OptionOutcome::Fail;
		}
		s.encryptSnapshotFiles = value.get() != 0;
		s.encryptionGiven = true;
		return OptionOutcome::Continue;
	}
	case OPT_PROXY:
		s.proxy = arg;
		if (!Hostname::isHostname(arg) && !NetworkAddress::parseOptional(arg).present()) {
			std::fputs("ERROR: Proxy format should be either IP:port or host:port\n", err);
			return OptionOutcome::Fail;
		}
		s.modify.proxy = arg;
		return OptionOutcome::Continue;
	case OPT_TAGNAME:
		s.tagName = arg;
		s.tagProvided = true;
		return OptionOutcome::Continue;
	case OPT_KEYS:
		return addRanges(s.backupRanges, arg);
	case OPT_KEYS_FILE: {
		std::string text;
		Optional<Error> unreadable;
		try {
			text = readFileBytes(arg, 64 << 20);
		} catch (...) {
			unreadable = currentError();
		}
		if (unreadable.present()) {
			std::fprintf(err, "ERROR: Could not read keys file `%s': %s\n", arg.c_str(), unreadable.get().what());
			printTryHelp(programArg, err);
			return OptionOutcome::Fail;
		}
		return addRanges(s.backupRanges, text);
	}
	case OPT_WAITFORDONE:
		s.waitForCompletion = true;
		return OptionOutcome::Continue;
	case OPT_QUERY_KEYS:
		return addRanges(s.queryRanges, arg);
	case OPT_INCREMENTAL:
		s.incrementalBackupOnly = true;
		s.onlyApplyMutationLogs = true;
		return OptionOutcome::Continue;
	case OPT_ENCRYPTION_KEY_FILE:
		s.encryptionKeyFile = arg;
		return OptionOutcome::Continue;
	case OPT_VERIFY_UID:
		s.modify.verifyUid = arg;
		return OptionOutcome::Continue;
	case OPT_RESTORE_CONTAINER:
		s.restoreContainerUrl = containerUrl(arg);
		return OptionOutcome::Continue;
	case OPT_RESTORE_VERSION:
		return setInt64(s.restoreVersion, databaseVersionMessage);
	case OPT_QUERY_RESTORE_SNAPSHOT_VERSION:
		return setInt64(s.snapshotVersion, databaseVersionMessage);
	case OPT_RESTORE_TIMESTAMP:
		s.restoreTimestamp = arg;
		return OptionOutcome::Continue;
	case OPT_ADD_PREFIX:
		return setPrefix(s.addPrefix, "ERROR: Could not parse add prefix\n");
	case OPT_REMOVE_PREFIX:
		return setPrefix(s.removePrefix, "ERROR: Could not parse remove prefix\n");
	case OPT_DEST_CLUSTER_FILE:
		s.destClusterFile = arg;
		return OptionOutcome::Continue;
	case OPT_ORIG_CLUSTER_FILE:
		s.origClusterFile = arg;
		return OptionOutcome::Continue;
	case OPT_BEGIN_VERSION:
		return setInt64(s.restoreBeginVersion, "ERROR: Could not parse database beginVersion `%s'\n");
	case OPT_INCONSISTENT_SNAPSHOT_ONLY:
		s.inconsistentSnapshotOnly = true;
		return OptionOutcome::Continue;
	case OPT_USER_DATA:
		s.userData = true;
		return OptionOutcome::Continue;
	case OPT_SYSTEM_METADATA:
		s.systemMetadata = true;
		return OptionOutcome::Continue;
	case OPT_CLUSTER_FILE:
	case OPT_DESTINATION:
		s.clusterFile = arg;
		return OptionOutcome::Continue;
	case OPT_QUIET:
		s.quiet = true;
		return OptionOutcome::Continue;
	case OPT_DRYRUN:
		s.dryRun = true;
		return OptionOutcome::Continue;
	case OPT_FORCE:
		s.force = true;
		return OptionOutcome::Continue;
	case OPT_HELP:
		return OptionOutcome::ShowHelp;
	case OPT_DEV_HELP:
		return OptionOutcome::ShowDevHelp;
	case OPT_VERSION:
		return OptionOutcome::ShowVersion;
	case OPT_BUILD_FLAGS:
		return OptionOutcome::ShowBuildFlags;
	case OPT_CRASH:
		g_crashOnError = true;
		return OptionOutcome::Continue;
	case OPT_LOG:
		s.traceEnabled = true;
		return OptionOutcome::Continue;
	case OPT_LOGDIR:
		s.traceEnabled = true;
		s.traceDir = arg;
		return OptionOutcome::Continue;
	case OPT_KNOB: {
		Optional<std::string> name = splitPrefixedOption("--knob", scanner.optionWord());
		if (!name.present()) {
			std::fprintf(err, "ERROR: unable to parse knob option '%s'\n", scanner.optionWord().c_str());
			return OptionOutcome::Fail;
		}
		s.knobs.emplace_back(name.get(), arg);
		return OptionOutcome::Continue;
	}
	case OPT_LOGGROUP:
		s.traceLogGroup = arg;
		return OptionOutcome::Continue;
	case OPT_MEMORY:
		return setMemory(s.memoryLimit, "ERROR: Could not parse memory limit from `%s'\n");
	case OPT_MEMORY_VSIZE:
		return setMemory(s.virtualMemoryLimit, "ERROR: Could not parse virtual memory limit from `%s'\n");
	case OPT_LOCALITY: {
		Optional<std::string> key = splitPrefixedOption("--locality", scanner.optionWord());
		if (!key.present()) {
			std::fprintf(err, "ERROR: unable to parse locality key '%s'\n", scanner.optionWord().c_str());
			return OptionOutcome::Fail;
		}
		std::string name = key.get();
		lowerAscii(name);
		s.localities.set(StringRef(name), Key(StringRef(arg)));
		return OptionOutcome::Continue;
	}
	case OPT_SOURCE:
		s.sourceClusterFile = arg;
		return OptionOutcome::Continue;
	case OPT_CLEANUP:
		s.partialAbort = false;
		return OptionOutcome::Continue;
	case OPT_DSTONLY:
		s.destinationOnly = true;
		return OptionOutcome::Continue;
	case OPT_TRACE_FORMAT:
		if (!isKnownTraceFormat(arg)) std::fprintf(err, "WARNING: Unrecognized trace format `%s'\n", arg.c_str());
		s.traceFormat = arg;
		return OptionOutcome::Continue;
	case OPT_TLS_CERTIFICATE_FILE:
		s.tls.certificatePath = arg;
		return OptionOutcome::Continue;
	case OPT_TLS_KEY_FILE:
		s.tls.keyPath = arg;
		return OptionOutcome::Continue;
	case OPT_TLS_VERIFY_PEERS:
		s.tls.verifyPeers = arg;
		return OptionOutcome::Continue;
	case OPT_TLS_CA_FILE:
		s.tls.caPath = arg;
		return OptionOutcome::Continue;
	case OPT_TLS_PASSWORD:
		s.tls.password = arg;
		return OptionOutcome::Continue;
	default:
		return OptionOutcome::Continue; // "--tls-plugin" and ids without an effect
	}
}

bool finishScan(CommandLineSettings& s, ProgramType kind, const std::vector<std::string>& leftovers,
                const std::string& programArg, std::FILE* err) {
	if (s.encryptionKeyFile.present() && s.encryptionGiven)
		std::fputs("WARNING: Use of --encrypt-files and --encryption-key-file together is discouraged\n", err);

	for (const std::string& word : leftovers) {
		bool takesRanges = kind == ProgramType::BACKUP_TOOL || kind == ProgramType::DR_TOOL;
		if (takesRanges && !s.backupRanges.empty()) {
			try {
				parseKeyRangeArguments(word, s.backupRanges, err);
			} catch (...) {
				printTryHelp(programArg, err);
				return false;
			}
			continue;
		}
		const char* message = nullptr;
		switch (kind) {
		case ProgramType::BACKUP_AGENT:
			message = "ERROR: Backup Agent does not support argument value `%s'\n";
			break;
		case ProgramType::RESTORE_TOOL:
			message = "ERROR: QVN Restore does not support argument value `%s'\n";
			break;
		case ProgramType::FAST_RESTORE_TOOL:
			message = "ERROR: QVN Fast Restore Tool does not support argument value `%s'\n";
			break;
		case ProgramType::DR_AGENT:
			message = "ERROR: DR Agent does not support argument value `%s'\n";
			break;
		case ProgramType::DR_TOOL:
			message = "ERROR: Unknown DR option value `%s'\n";
			break;
		default:
			message = "ERROR: Unknown backup option value `%s'\n";
			break;
		}
		std::fprintf(err, message, word.c_str());
		printTryHelp(programArg, err);
		return false;
	}

	if (s.userData && s.systemMetadata) {
		std::fputs("ERROR: Please only specify one of --user-data or --system-metadata, not both\n", err);
		return false;
	}
	return true;
}

void applyTraceNetworkOptions(const CommandLineSettings& s, const BackupTLSConfig::NetworkOptionSetter& setOption) {
	constexpr int TRACE_ENABLE = 30;
	constexpr int TRACE_LOG_GROUP = 33;
	constexpr int TRACE_FORMAT = 34;
	constexpr int DISABLE_CLIENT_STATISTICS_LOGGING = 70;
	constexpr int ENABLE_RUN_LOOP_PROFILING = 71;
	const Optional<std::string> noValue;
	auto valueOf = [](const std::string& text) {
		return text.empty() ? Optional<std::string>() : Optional<std::string>(text);
	};
	if (s.traceEnabled) {
		if (!s.traceLogGroup.empty()) setOption(TRACE_LOG_GROUP, s.traceLogGroup);
		setOption(TRACE_ENABLE, valueOf(s.traceDir));
		if (!s.traceFormat.empty()) setOption(TRACE_FORMAT, s.traceFormat);
		setOption(ENABLE_RUN_LOOP_PROFILING, noValue);
	}
	setOption(DISABLE_CLIENT_STATISTICS_LOGGING, noValue);
}
