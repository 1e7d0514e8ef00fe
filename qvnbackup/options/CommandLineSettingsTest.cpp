// Option effects on the settings and the exact messages of bad values, as a whole command line
// is applied: scan, apply each result, then the post-scan checks.
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/options/CommandLineSettings.h"
#include "support/MemoryStream.h"

namespace {

enum class End { Ok, Fail, ExitNow, Help, Version };

struct Run {
	End end = End::Ok;
	std::string err;
	CommandLineSettings settings;
};

// argv[0] is "qvnbackup"; `words` follow it.
Run apply(ProgramType kind, OptionTable table, std::vector<std::string> words) {
	Run run;
	MemoryStream err;
	words.insert(words.begin(), "qvnbackup");
	std::vector<std::string> scanned = words;
	// Agents and the fallback table scan the whole line; a command's table starts after its word.
	bool wholeLine = kind == ProgramType::BACKUP_AGENT || kind == ProgramType::DR_AGENT ||
	                 table.data() == optionTables::fallback.data();
	if (!wholeLine) scanned.erase(scanned.begin());
	OptionScanner scanner(scanned, table);
	while (run.end == End::Ok && scanner.next()) {
		switch (applyOption(run.settings, scanner, "qvnbackup", err)) {
		case OptionOutcome::Continue:
			break;
		case OptionOutcome::Fail:
			run.end = End::Fail;
			break;
		case OptionOutcome::ExitNow:
			run.end = End::ExitNow;
			break;
		case OptionOutcome::ShowVersion:
			run.end = End::Version;
			break;
		default:
			run.end = End::Help;
			break;
		}
	}
	if (run.end == End::Ok && !finishScan(run.settings, kind, scanner.leftovers(), "qvnbackup", err))
		run.end = End::Fail;
	run.err = err.text();
	return run;
}

const std::string tryHelp = "Try `qvnbackup --help' for more information.\n";

} // namespace

TEST_CASE("/qvnbackup/options/valueErrors") {
	using namespace optionTables;
	struct Case {
		ProgramType kind;
		OptionTable table;
		std::vector<std::string> words;
		End end;
		std::string err;
	};
	const ProgramType backup = ProgramType::BACKUP_TOOL;
	const Case cases[] = {
	    {backup,
	     backupStart,
	     {"start", "-s", "x"},
	     End::Fail,
	     "ERROR: Could not parse snapshot interval `x'\n" + tryHelp},
	    {backup,
	     backupStatus,
	     {"status", "-e", "many"},
	     End::Fail,
	     "ERROR: Could not parse max number of errors `many'\n" + tryHelp},
	    {backup,
	     backupExpire,
	     {"expire", "--delete-before-days", "soon"},
	     End::Fail,
	     "ERROR: Could not parse expiration version `soon'\n" + tryHelp},
	    {backup,
	     backupQuery,
	     {"query", "-qrv", "v1"},
	     End::Fail,
	     "ERROR: Could not parse database version `v1'\n" + tryHelp},
	    {ProgramType::RESTORE_TOOL,
	     restore,
	     {"start", "--begin-version", "b"},
	     End::Fail,
	     "ERROR: Could not parse database beginVersion `b'\n" + tryHelp},
	    {backup,
	     backupStart,
	     {"start", "--encrypt-files", "yes"},
	     End::Fail,
	     "ERROR: Could not parse encrypt-files `yes'\n"},
	    {backup,
	     backupStart,
	     {"start", "--encrypt-files=-1"},
	     End::Fail,
	     "ERROR: encrypt-files must be either 0 or 1\n"},
	    {backup,
	     backupStart,
	     {"start", "--encrypt-files", "-1"},
	     End::Fail,
	     "ERROR: invalid argument to option `--encrypt-files'\n" + tryHelp},
	    {backup, backupDump, {"dump", "--begin", "xd"}, End::ExitNow, "Could not parse version: xd\n"},
	    {ProgramType::RESTORE_TOOL,
	     restore,
	     {"start", "--add-prefix", "a\\q"},
	     End::Fail,
	     "Invalid hex string at: 1\nERROR: Could not parse add prefix\n" + tryHelp},
	    {ProgramType::RESTORE_TOOL,
	     restore,
	     {"start", "--remove-prefix", "\\x4"},
	     End::Fail,
	     "Invalid hex string at: 0\nERROR: Could not parse remove prefix\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"-m", "1gib"},
	     End::ExitNow,
	     "ERROR: Could not parse memory limit from `1gib'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"-m", "-1"},
	     End::Fail,
	     "ERROR: invalid argument to option `-m'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"-m=-1"},
	     End::ExitNow,
	     "ERROR: Could not parse memory limit from `-1'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"--memory-vsize", "99999999999999999999"},
	     End::ExitNow,
	     "ERROR: Could not parse virtual memory limit from `99999999999999999999'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"--proxy", "10.0.0.1"},
	     End::Fail,
	     "ERROR: Proxy format should be either IP:port or host:port\n"},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"--trace-format", "yaml"},
	     End::Ok,
	     "WARNING: Unrecognized trace format `yaml'\n"},
	    {backup,
	     backupStart,
	     {"start", "-k", "c a"},
	     End::Fail,
	     "ERROR: Invalid key range `c a' reported error Range begin key larger than end key\n" + tryHelp},
	    {backup,
	     backupStart,
	     {"start", "-k", "a b c"},
	     End::Fail,
	     "ERROR: Invalid key range identified with 3 keys" + tryHelp},
	    // Scanner errors.
	    {backup,
	     backupStatus,
	     {"status", "--json=1"},
	     End::Fail,
	     "ERROR: argument given for option `--json'\n" + tryHelp},
	    {backup, backupStatus, {"status", "--frob=1"}, End::Fail, "ERROR: unknown option `--frob'\n" + tryHelp},
	    {backup, backupStatus, {"status", "-t"}, End::Fail, "ERROR: missing argument for option `-t'\n" + tryHelp},
	    // Leftover words by kind.
	    {backup, fallback, {"launch"}, End::Fail, "ERROR: Unknown backup option value `launch'\n" + tryHelp},
	    {backup, fallback, {"--launch"}, End::Fail, "ERROR: unknown option `--launch'\n" + tryHelp},
	    {ProgramType::DR_TOOL, drStart, {"start", "a"}, End::Fail, "ERROR: Unknown DR option value `a'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT,
	     backupAgent,
	     {"x"},
	     End::Fail,
	     "ERROR: Backup Agent does not support argument value `x'\n" + tryHelp},
	    {ProgramType::DR_AGENT,
	     drAgent,
	     {"x"},
	     End::Fail,
	     "ERROR: DR Agent does not support argument value `x'\n" + tryHelp},
	    {ProgramType::RESTORE_TOOL,
	     restore,
	     {"start", "x"},
	     End::Fail,
	     "ERROR: QVN Restore does not support argument value `x'\n" + tryHelp},
	    {ProgramType::FAST_RESTORE_TOOL,
	     restore,
	     {"start", "x"},
	     End::Fail,
	     "ERROR: QVN Fast Restore Tool does not support argument value `x'\n" + tryHelp},
	    {ProgramType::RESTORE_TOOL,
	     restore,
	     {"start", "--user-data", "--system-metadata"},
	     End::Fail,
	     "ERROR: Please only specify one of --user-data or --system-metadata, not both\n"},
	    {backup,
	     backupStart,
	     {"start", "--encrypt-files", "0", "--encryption-key-file", "k"},
	     End::Ok,
	     "WARNING: Use of --encrypt-files and --encryption-key-file together is discouraged\n"},
	    // Help and version end the scan where they stand: later errors are never seen.
	    {backup, fallback, {"--help", "--frob"}, End::Help, ""},
	    {backup, fallback, {"--frob", "--help"}, End::Fail, "ERROR: unknown option `--frob'\n" + tryHelp},
	    {ProgramType::BACKUP_AGENT, backupAgent, {"-v", "-m", "bad"}, End::Version, ""},
	    {backup, backupQuery, {"query", "-v"}, End::Version, ""},
	};
	for (const Case& c : cases) {
		Run run = apply(c.kind, c.table, c.words);
		ASSERT_EQ(int(run.end), int(c.end));
		ASSERT_EQ(run.err, c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/options/effects") {
	using namespace optionTables;
	{
		Run run = apply(ProgramType::BACKUP_TOOL, backupStart,
		                {"start",
		                 "-d",
		                 "/backups/a",
		                 "-s",
		                 "12abc",
		                 "--initial-snapshot-interval=5",
		                 "-z",
		                 "-w",
		                 "-t",
		                 "nightly",
		                 "--incremental",
		                 "--encrypt-files",
		                 "0",
		                 "-k",
		                 "a",
		                 "x y",
		                 "--proxy",
		                 "proxy.example:3128",
		                 "--knob_backup_x=1",
		                 "--knob-backup-y",
		                 "2",
		                 "--blob-credentials",
		                 "one.json"});
		ASSERT_EQ(int(run.end), int(End::Ok));
		const CommandLineSettings& s = run.settings;
		ASSERT_EQ(s.backupContainerUrl, std::string("file:///backups/a"));
		ASSERT(s.modify.destinationUrl == Optional<std::string>(std::string("file:///backups/a")));
		ASSERT_EQ(s.snapshotIntervalSeconds, 12);
		ASSERT(s.modify.snapshotIntervalSeconds == Optional<int>(12));
		ASSERT_EQ(s.initialSnapshotIntervalSeconds, 5);
		ASSERT(!s.stopWhenDone && s.waitForCompletion);
		ASSERT(s.tagName == "nightly" && s.tagProvided);
		ASSERT(s.incrementalBackupOnly && s.onlyApplyMutationLogs);
		ASSERT(!s.encryptSnapshotFiles && s.encryptionGiven);
		ASSERT(s.proxy == Optional<std::string>(std::string("proxy.example:3128")));
		// The leftover "x y" joins the ranges once "-k" has given one.
		ASSERT_EQ(s.backupRanges.size(), 2);
		ASSERT(s.backupRanges[0].begin == StringRef(std::string("a")) &&
		       s.backupRanges[0].end == StringRef(std::string("b")));
		ASSERT(s.backupRanges[1].begin == StringRef(std::string("x")) &&
		       s.backupRanges[1].end == StringRef(std::string("y")));
		ASSERT((s.knobs == std::vector<std::pair<std::string, std::string>>{{"backup_x", "1"}, {"backup_y", "2"}}));
		ASSERT(s.tls.blobCredentials == std::vector<std::string>{"one.json"});
	}
	{
		// The defaults the commands rely on.
		Run run = apply(ProgramType::BACKUP_TOOL, backupStart, {"start"});
		const CommandLineSettings& s = run.settings;
		ASSERT_EQ(s.snapshotIntervalSeconds, 864000);
		ASSERT(s.tagName == "default" && !s.tagProvided && s.stopWhenDone && s.encryptSnapshotFiles);
		ASSERT_EQ(s.memoryLimit, uint64_t(8) << 30);
		ASSERT_EQ(s.restorableAfterVersion, INT64_MAX);
		ASSERT_EQ(s.expireBeforeVersion, -1);
	}
	{
		Run run =
		    apply(ProgramType::BACKUP_TOOL, backupExpire,
		          {"expire", "--delete-before-days", "2", "--min-restorable-days", "1", "-d", "blobstore://k@h/b"});
		ASSERT_EQ(run.settings.expireBeforeVersion, -2 * 86400 * int64_t(1000000));
		ASSERT_EQ(run.settings.restorableAfterVersion, -86400 * int64_t(1000000));
		ASSERT_EQ(run.settings.backupContainerUrl, std::string("blobstore://k@h/b"));
	}
	{
		Run run = apply(ProgramType::BACKUP_TOOL, backupCleanup,
		                {"cleanup", "--knob-min-cleanup-seconds=5", "--knob_min_cleanup_seconds", "6",
		                 "--min-cleanup-seconds", "7", "--knob-=8"});
		ASSERT((run.settings.knobs == std::vector<std::pair<std::string, std::string>>{{"min_cleanup_seconds", "5"},
		                                                                               {"min_cleanup_seconds", "6"},
		                                                                               {"min_cleanup_seconds", "7"},
		                                                                               {"", "8"}}));
	}
	{
		Run run = apply(ProgramType::RESTORE_TOOL, restore,
		                {"start", "-r", "/b/backup-1", "-v", "1234", "--add-prefix", "p\\x41", "--remove-prefix",
		                 "q\\ r", "--dest-cluster-file", "d.cluster", "-n", "-q"});
		const CommandLineSettings& s = run.settings;
		ASSERT_EQ(s.restoreContainerUrl, std::string("file:///b/backup-1"));
		ASSERT_EQ(s.restoreVersion, 1234);
		ASSERT_EQ(s.addPrefix, std::string("pA"));
		ASSERT_EQ(s.removePrefix, std::string("q r"));
		ASSERT(s.dryRun && s.quiet && s.destClusterFile == "d.cluster");
	}
	{
		Run run = apply(ProgramType::BACKUP_AGENT, backupAgent,
		                {"-m", "0", "--memory-vsize", "2GiB", "--locality-Zone_ID", "z1", "--locality_zone-id", "z2",
		                 "--logdir", "/tmp/t", "--tls-ca-file", "a", "--tls-ca-file", "b", "--tls-plugin", "ignored",
		                 "--proxy", "10.0.0.1:8080"});
		const CommandLineSettings& s = run.settings;
		ASSERT_EQ(int(run.end), int(End::Ok));
		ASSERT_EQ(s.memoryLimit, uint64_t(0));
		ASSERT_EQ(s.virtualMemoryLimit, uint64_t(2) << 30);
		ASSERT(s.localities.data.size() == 1);
		ASSERT(s.localities.data.begin()->first == StringRef(std::string("zone_id")));
		ASSERT(s.localities.data.begin()->second == Optional<Key>(Key(StringRef(std::string("z2")))));
		ASSERT(s.traceEnabled && s.traceDir == "/tmp/t");
		ASSERT_EQ(s.tls.caPath, std::string("b"));
	}
	{
		Run run = apply(ProgramType::DR_TOOL, drAbort, {"abort", "-s", "src", "-d", "dst", "--cleanup", "--dstonly"});
		const CommandLineSettings& s = run.settings;
		ASSERT(s.sourceClusterFile == "src" && s.clusterFile == "dst" && !s.partialAbort && s.destinationOnly);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/options/traceNetworkOptions") {
	using Set = std::vector<std::pair<int, Optional<std::string>>>;
	struct Case {
		std::vector<std::string> words;
		Set set;
	};
	const Optional<std::string> none;
	const Case cases[] = {
	    {{}, {{70, none}}},
	    {{"--log"}, {{30, none}, {71, none}, {70, none}}},
	    {{"--loggroup", "g", "--trace-format", "json", "--logdir", "/t"},
	     {{33, std::string("g")}, {30, std::string("/t")}, {34, std::string("json")}, {71, none}, {70, none}}},
	    // Without logging the other trace settings are not handed on.
	    {{"--loggroup", "g", "--trace-format", "json"}, {{70, none}}},
	};
	for (const Case& c : cases) {
		Run run = apply(ProgramType::BACKUP_AGENT, optionTables::backupAgent, c.words);
		Set set;
		applyTraceNetworkOptions(
		    run.settings, [&](int option, const Optional<std::string>& value) { set.emplace_back(option, value); });
		ASSERT(set == c.set);
	}
	co_return Void();
}
