// qvn_testcluster's command line: accepted forms and the problem reported for each bad one.
#include "TestClusterOptions.h"

#include "flow/actor/UnitTest.h"

using namespace testcluster;

TEST_CASE("/testcluster/options") {
	const std::vector<std::string> base = { "--listen", "127.0.0.1:0", "--cluster-file", "f.cluster" };
	auto parsed = [&](std::vector<std::string> extra, TestClusterOptions* out) {
		std::vector<std::string> args = base;
		args.insert(args.end(), extra.begin(), extra.end());
		return out->parse(args);
	};

	TestClusterOptions good;
	ASSERT(!parsed({ "--storage", "3", "--shards", "b,m\\x01", "--versions-per-second", "0", "--knob-WATCH_TIMEOUT",
	                 "2", "--cluster-key", "desc_1:Ab9" },
	               &good)
	            .has_value());
	ASSERT_EQ(good.storageServers, 3);
	ASSERT(good.shardBoundaries == std::vector<std::string>({ "b", std::string("m\x01") }));
	ASSERT(good.versionsPerSecond == std::optional<int64_t>(0));
	ASSERT_EQ(good.knobs.at("WATCH_TIMEOUT"), std::string("2"));
	ASSERT_EQ(good.clusterKey, std::string("desc_1:Ab9"));

	struct Case {
		std::vector<std::string> args;
		const char* problem;
	};
	const std::vector<Case> bad = {
		{ { "--storage", "0" }, "invalid value `0' for --storage" },
		{ { "--storage", "2x" }, "invalid value `2x' for --storage" },
		{ { "--replication", "3" }, "--replication cannot exceed --storage" },
		{ { "--shards", "m,b" }, "shard boundaries must be strictly ascending" },
		{ { "--shards", "a,,b" }, "invalid shard boundary in `a,,b'" },
		{ { "--shards", "a\\x0" }, "invalid shard boundary in `a\\x0'" },
		{ { "--shards", "\\xff" }, "shard boundaries must be normal keys" },
		{ { "--cluster-key", "no-colon" }, "invalid value `no-colon' for --cluster-key" },
		{ { "--bogus", "1" }, "unknown flag --bogus" },
		{ { "--seed" }, "missing value for --seed" },
		{ { "stray" }, "unexpected argument `stray'" },
	};
	for (const Case& c : bad) {
		TestClusterOptions options;
		auto problem = parsed(c.args, &options);
		ASSERT(problem.has_value());
		ASSERT_EQ(*problem, std::string(c.problem));
	}
	TestClusterOptions missing;
	ASSERT_EQ(*missing.parse({ "--listen", "127.0.0.1:0" }), std::string("--cluster-file is required"));
	co_return Void();
}
