// Word matching and the scanner's walk: results in command-line order, '=' arguments, the four
// scanner errors and leftover words.
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/options/OptionScanner.h"

TEST_CASE("/qvnbackup/options/matchOptionText") {
	struct Case {
		const char* option;
		const char* word;
		int expected;
	};
	const Case cases[] = {
	    {"--cluster-file", "--cluster-file", -1},
	    {"--cluster-file", "--cluster_file", -1},
	    {"--cluster_file", "--cluster-file", -1},
	    {"--cluster-file", "--CLUSTER-FILE", 0},
	    {"--cluster-file", "--clu", 3},
	    {"--cluster-file", "--cluster-fil", 11},
	    {"--cluster-file", "---cluster-file", 0},
	    {"--cluster-file", "-C", 0},
	    {"-C", "--C", 0},
	    {"-C", "-", 0},
	    {"-C", "-Cx", 0},
	    {"--knob-", "--knob-min-cleanup-seconds", -1},
	    {"--knob-", "--knob_min_cleanup_seconds", -1},
	    {"--knob-", "--knob-", -1},
	    {"--knob-", "--knob", 4},
	    {"-C", nullptr, 0},
	    {"", "-C", 0},
	};
	for (const Case& c : cases)
		ASSERT_EQ(matchOptionText(c.option, c.word), c.expected);
	co_return Void();
}

namespace {

struct Result {
	int error;
	int id;
	std::string text;
	Optional<std::string> arg;
};

std::vector<Result> scanAll(std::vector<std::string> words, OptionTable table, std::vector<std::string>* leftovers) {
	OptionScanner scanner(std::move(words), table);
	std::vector<Result> results;
	while (scanner.next())
		results.push_back({scanner.lastError(), scanner.optionId(), scanner.optionText(), scanner.optionArg()});
	*leftovers = scanner.leftovers();
	return results;
}

} // namespace

TEST_CASE("/qvnbackup/options/scanner") {
	struct Case {
		std::vector<std::string> words;
		std::vector<Result> results;
		std::vector<std::string> leftovers;
	};
	const Optional<std::string> none;
	const Case cases[] = {
	    // The first word is never scanned; '=' joins an argument, '_' stands for '-'.
	    {{"start", "--cluster_file=/c", "-t", "x"},
	     {{0, OPT_CLUSTER_FILE, "--cluster-file", std::string("/c")}, {0, OPT_TAGNAME, "-t", std::string("x")}},
	     {}},
	    // A joined tag may begin with '-'; a separate one may not, and stays unread.
	    {{"start", "--tagname=-x"}, {{0, OPT_TAGNAME, "--tagname", std::string("-x")}}, {}},
	    {{"start", "--tagname", "-x"}, {{-6, OPT_TAGNAME, "--tagname", none}, {-1, -1, "-x", none}}, {}},
	    {{"start", "-w=1"}, {{-3, OPT_WAITFORDONE, "-w", none}}, {}},
	    {{"start", "-t"}, {{-5, OPT_TAGNAME, "-t", none}}, {}},
	    // Unknown options are reported as typed, cut at '='; abbreviations and case are unknown.
	    {{"start", "--frob=3"}, {{-1, -1, "--frob", none}}, {}},
	    {{"start", "--Cluster-file", "--clus"}, {{-1, -1, "--Cluster-file", none}, {-1, -1, "--clus", none}}, {}},
	    // Plain words are leftovers, in order, and do not break the options between them.
	    {{"start", "a", "-w", "b", "-t", "c", "d"},
	     {{0, OPT_WAITFORDONE, "-w", none}, {0, OPT_TAGNAME, "-t", std::string("c")}},
	     {"a", "b", "d"}},
	    // An empty word is a leftover, or an argument when one is due.
	    {{"start", "", "-t", ""}, {{0, OPT_TAGNAME, "-t", std::string("")}}, {""}},
	    {{"start", "--knob_a_b=1", "--knob-c", "2"},
	     {{0, OPT_KNOB, "--knob-", std::string("1")}, {0, OPT_KNOB, "--knob-", std::string("2")}},
	     {}},
	};
	for (const Case& c : cases) {
		std::vector<std::string> leftovers;
		std::vector<Result> results = scanAll(c.words, optionTables::backupStart, &leftovers);
		ASSERT_EQ(results.size(), c.results.size());
		for (size_t i = 0; i < results.size(); ++i) {
			ASSERT_EQ(results[i].error, c.results[i].error);
			ASSERT_EQ(results[i].id, c.results[i].id);
			ASSERT_EQ(results[i].text, c.results[i].text);
			ASSERT(results[i].arg == c.results[i].arg);
		}
		ASSERT(leftovers == c.leftovers);
	}
	co_return Void();
}
