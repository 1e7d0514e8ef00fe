// The 24 option tables against copies of their row lists as the tools document them: texts in
// order, a star for an option that takes an argument, LOG/MEM/HELP/TLS for the shared runs.
#include <map>
#include <sstream>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/options/OptionTables.h"

namespace {

std::vector<std::string> expand(const std::string& rows) {
	const std::map<std::string, std::string> runs = {
	    {"LOG", "--log --logdir* --trace-format* --loggroup*"},
	    {"MEM", "-m* --memory* --memory-vsize*"},
	    {"HELP", "-? -h --help --dev-help"},
	    {"TLS", "--tls-plugin* --tls-certificate-file* --tls-key-file* --tls-verify-peers* --tls-password* "
	            "--tls-ca-file*"},
	};
	std::vector<std::string> out;
	std::istringstream words(rows);
	std::string word;
	while (words >> word) {
		auto run = runs.find(word);
		if (run == runs.end()) {
			out.push_back(word);
			continue;
		}
		std::istringstream inner(run->second);
		while (inner >> word)
			out.push_back(word);
	}
	return out;
}

// The id of each text, with the spellings that mean something else in some tables.
const std::map<std::string, int32_t> defaultIds = {
    {"-d", 0},
    {"--destcontainer", 0},
    {"-s", 1},
    {"--snapshot-interval", 1},
    {"--initial-snapshot-interval", 2},
    {"-e", 3},
    {"--errorlimit", 3},
    {"-z", 4},
    {"--no-stop-when-done", 4},
    {"--expire-before-version", 5},
    {"--expire-before-timestamp", 6},
    {"--delete-before-days", 7},
    {"--restorable-after-version", 8},
    {"--restorable-after-timestamp", 9},
    {"--min-restorable-days", 10},
    {"-b", 11},
    {"--base-url", 11},
    {"--blob-credentials", 12},
    {"--deep", 13},
    {"--version-timestamps", 14},
    {"--begin", 15},
    {"--end", 16},
    {"--json", 17},
    {"--delete-data", 18},
    {"--min-cleanup-seconds", 19},
    {"--partitioned-log-experimental", 20},
    {"--encrypt-files", 21},
    {"--proxy", 22},
    {"-t", 23},
    {"--tagname", 23},
    {"-k", 24},
    {"--keys", 24},
    {"--keys-file", 25},
    {"-w", 26},
    {"--waitfordone", 26},
    {"--incremental", 28},
    {"--encryption-key-file", 29},
    {"--active-snapshot-interval", 30},
    {"--verify-uid", 31},
    {"-r", 32},
    {"-qrv", 33},
    {"--query-restore-version", 33},
    {"--query-restore-snapshot-version", 34},
    {"--timestamp", 35},
    {"--query-restore-timestamp", 35},
    {"--add-prefix", 36},
    {"--remove-prefix", 37},
    {"--dest-cluster-file", 38},
    {"--orig-cluster-file", 39},
    {"--begin-version", 40},
    {"--inconsistent-snapshot-only", 41},
    {"--user-data", 42},
    {"--system-metadata", 43},
    {"-C", 44},
    {"--cluster-file", 44},
    {"-q", 45},
    {"--quiet", 45},
    {"-n", 46},
    {"--dryrun", 46},
    {"-f", 47},
    {"--force", 47},
    {"-?", 48},
    {"-h", 48},
    {"--help", 48},
    {"--dev-help", 49},
    {"-v", 50},
    {"--version", 50},
    {"--build-flags", 51},
    {"--crash", 53},
    {"--log", 56},
    {"--logdir", 57},
    {"--knob-", 58},
    {"--loggroup", 59},
    {"-m", 60},
    {"--memory", 60},
    {"--memory-vsize", 61},
    {"--locality-", 62},
    {"--source", 63},
    {"--destination", 64},
    {"--cleanup", 65},
    {"--dstonly", 66},
    {"--trace-format", 67},
    {"--tls-plugin", 100001},
    {"--tls-certificate-file", 100002},
    {"--tls-key-file", 100003},
    {"--tls-verify-peers", 100004},
    {"--tls-ca-file", 100005},
    {"--tls-password", 100006},
};

struct TableCase {
	const char* name;
	OptionTable table;
	size_t count;
	const char* rows;
	std::map<std::string, int32_t> overrides;
};

} // namespace

TEST_CASE("/qvnbackup/options/tables") {
	using namespace optionTables;
	const std::map<std::string, int32_t> dr = {{"-s", 63}, {"-d", 64}};
	const TableCase cases[] = {
	    {"fallback", fallback, 6, "-v --version --build-flags -? -h --help", {}},
	    {"backup agent",
	     backupAgent,
	     29,
	     "-C* --cluster-file* --knob-* --version -v --build-flags -q --quiet --log --logdir* --trace-format* "
	     "--loggroup* --crash --locality-* -m* --memory* --memory-vsize* -? -h --help --dev-help --blob-credentials* "
	     "--proxy* TLS",
	     {}},
	    {"DR agent", drAgent, 29,
	     "-s* --source* -d* --destination* --knob-* --version -v --build-flags -q --quiet --log --logdir* "
	     "--trace-format* --loggroup* --crash --locality-* -m* --memory* --memory-vsize* -? -h --help --dev-help TLS",
	     dr},
	    {"backup start",
	     backupStart,
	     45,
	     "-C* --cluster-file* -w --waitfordone -z --no-stop-when-done -d* --destcontainer* --proxy* "
	     "--partitioned-log-experimental -s* --snapshot-interval* --initial-snapshot-interval* -t* --tagname* -k* "
	     "--keys-file* --keys* -n --dryrun LOG -q --quiet --crash MEM HELP --knob-* --blob-credentials* --incremental "
	     "--encryption-key-file* --encrypt-files* TLS",
	     {}},
	    {"backup modify",
	     backupModify,
	     32,
	     "--log --logdir* --loggroup* -q --quiet --crash MEM HELP --blob-credentials* --knob-* -C* --cluster-file* -t* "
	     "--tagname* --verify-uid* -d* --destcontainer* --proxy* -s* --snapshot-interval* --active-snapshot-interval* "
	     "TLS",
	     {}},
	    {"backup status",
	     backupStatus,
	     28,
	     "-C* --cluster-file* -e* --errorlimit* -t* --tagname* LOG -q --quiet --crash MEM HELP --json --knob-* TLS",
	     {}},
	    {"backup abort",
	     backupAbort,
	     25,
	     "-C* --cluster-file* -t* --tagname* LOG -q --quiet --crash MEM HELP --knob-* TLS",
	     {}},
	    {"backup wait",
	     backupWait,
	     27,
	     "-C* --cluster-file* -t* --tagname* -z --no-stop-when-done LOG -q --quiet --crash MEM HELP --knob-* TLS",
	     {}},
	    {"backup discontinue",
	     backupDiscontinue,
	     27,
	     "-C* --cluster-file* -t* --tagname* -w --waitfordone LOG -q --quiet --crash MEM HELP --knob-* TLS",
	     {}},
	    {"backup pause/resume",
	     backupPauseResume,
	     23,
	     "-C* --cluster-file* LOG -q --quiet --crash MEM HELP --knob-* TLS",
	     {}},
	    {"backup expire",
	     backupExpire,
	     35,
	     "-C* --cluster-file* -d* --destcontainer* --proxy* LOG -q --quiet --crash MEM HELP --blob-credentials* "
	     "--knob-* -f --force --restorable-after-version* --restorable-after-timestamp* --expire-before-version* "
	     "--expire-before-timestamp* --min-restorable-days* --delete-before-days* TLS",
	     {}},
	    {"backup delete",
	     backupDelete,
	     25,
	     "-d* --destcontainer* --proxy* LOG -q --quiet --crash MEM HELP --blob-credentials* --knob-* TLS",
	     {}},
	    {"backup describe",
	     backupDescribe,
	     30,
	     "-C* --cluster-file* -d* --destcontainer* --proxy* LOG -q --quiet --crash MEM HELP --blob-credentials* "
	     "--knob-* --deep --version-timestamps --json TLS",
	     {}},
	    {"backup list",
	     backupList,
	     25,
	     "-b* --base-url* --proxy* LOG -q --quiet --crash MEM HELP --blob-credentials* --knob-* TLS",
	     {}},
	    {"backup query",
	     backupQuery,
	     33,
	     "--query-restore-timestamp* -d* --destcontainer* --proxy* -qrv* --query-restore-version* "
	     "--query-restore-snapshot-version* -k* --keys* LOG -q --quiet -v --version --crash MEM HELP "
	     "--blob-credentials* --knob-* TLS",
	     {{"-k", 27}, {"--keys", 27}}},
	    {"backup dump",
	     backupDump,
	     28,
	     "-C* --cluster-file* -d* --destcontainer* --proxy* --log --logdir* --loggroup* -q --quiet --crash MEM HELP "
	     "--blob-credentials* --knob-* --begin* --end* TLS",
	     {}},
	    {"backup cleanup",
	     backupCleanup,
	     25,
	     "-C* --cluster-file* LOG -q --quiet --crash MEM HELP --knob-* --delete-data --min-cleanup-seconds* TLS",
	     {}},
	    {"backup tags", backupTags, 14, "-C* --cluster-file* LOG -q --quiet TLS", {}},
	    {"restore",
	     restore,
	     47,
	     "--dest-cluster-file* --orig-cluster-file* --timestamp* --knob-* -r* --proxy* --add-prefix* --remove-prefix* "
	     "-t* --tagname* -k* --keys-file* --keys* -w --waitfordone --user-data --system-metadata --version* -v* LOG -q "
	     "--quiet -n --dryrun -f --crash MEM HELP --blob-credentials* --incremental --begin-version* "
	     "--inconsistent-snapshot-only --encryption-key-file* TLS",
	     {{"-v", 33}, {"--version", 33}}},
	    {"DR start", drStart, 30,
	     "-s* --source* -d* --destination* -t* --tagname* -k* --keys-file* --keys* LOG -q --quiet --crash MEM HELP "
	     "--knob-* TLS",
	     dr},
	    {"DR status", drStatus, 29,
	     "-s* --source* -d* --destination* -e* --errorlimit* -t* --tagname* LOG -q --quiet --crash MEM HELP --knob-* "
	     "TLS",
	     dr},
	    {"DR switch", drSwitch, 28,
	     "-s* --source* -d* --destination* -t* --tagname* LOG -q --quiet -f --crash MEM HELP --knob-* TLS", dr},
	    {"DR abort", drAbort, 29,
	     "-s* --source* -d* --destination* --cleanup --dstonly -t* --tagname* LOG -q --quiet --crash MEM HELP "
	     "--knob-* TLS",
	     dr},
	    {"DR pause/resume", drPauseResume, 25,
	     "-s* --source* -d* --destination* LOG -q --quiet --crash MEM HELP --knob-* TLS", dr},
	};
	for (const TableCase& c : cases) {
		std::vector<std::string> rows = expand(c.rows);
		ASSERT_EQ(rows.size(), c.count);
		ASSERT_EQ(c.table.size(), c.count);
		for (size_t i = 0; i < rows.size(); ++i) {
			std::string text = rows[i];
			int32_t kind = text.back() == '*' ? 1 : 0;
			if (kind) text.pop_back();
			auto overridden = c.overrides.find(text);
			int32_t id = overridden != c.overrides.end() ? overridden->second : defaultIds.at(text);
			ASSERT_EQ(std::string(c.table[i].text), text);
			ASSERT_EQ(c.table[i].argumentKind, kind);
			ASSERT_EQ(c.table[i].id, id);
		}
	}
	// Each command word picks its table; pause and resume share one.
	ASSERT(backupCommandTable(BackupCommand::PAUSE).data() == backupCommandTable(BackupCommand::RESUME).data());
	ASSERT(backupCommandTable(BackupCommand::UNKNOWN).data() == fallback.data());
	ASSERT(drCommandTable(DrCommand::ABORT).data() == drAbort.data());
	co_return Void();
}
