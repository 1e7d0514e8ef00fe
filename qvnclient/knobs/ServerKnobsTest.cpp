// Tests of the server knob set: the table against its golden copy, computed defaults, the pivot
// ratio check, the client knob adjustment, simulation values and the shared fault-injection flags.
#include "qvnclient/knobs/ServerKnobs.h"

#include <memory>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/ClientKnobs.h"
#include "flow/knobs/KnobValueText.h"
#include "qvnclient/types/FaultInjectionForTest.h"
#include "support/KnobTestSupport.h"

namespace {

using Setting = std::pair<const char*, KnobValue>;

void expectValues(const KnobSet& knobs, const std::vector<Setting>& expected) {
	for (const auto& [name, value] : expected)
		ASSERT_EQ(std::string(name) + "=" + knobValueToString(knobs.getValue(lowerCaseKnobName(name))),
		          std::string(name) + "=" + knobValueToString(value));
}

} // namespace

TEST_CASE("/qvnclient/knobs/ServerKnobs/goldenTable") {
	ServerKnobs knobs(false, nullptr, false);
	checkKnobSetAgainstGolden(knobs, ServerKnobs::catalogue(), loadGoldenKnobTable("ServerKnobs.tsv"));
	for (const KnobCatalogueEntry& entry : ServerKnobs::catalogue()) {
		std::string name = entry.name;
		bool nonAtomic = name == "CC_HEALTH_TRIGGER_RECOVERY" || name == "CC_HEALTH_TRIGGER_FAILOVER";
		ASSERT_EQ(name + (knobs.isAtomic(lowerCaseKnobName(name)) ? " atomic" : " not atomic"),
		          name + (nonAtomic ? " not atomic" : " atomic"));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ServerKnobs/derivedDefaults") {
	struct Case {
		std::vector<Setting> settings;
		std::vector<Setting> expected;
	};
	const std::vector<Case> cases = {
	    {{{"versions_per_second", int64_t(2000000)}},
	     {{"MAX_VERSIONS_IN_FLIGHT", int64_t(200000000)},
	      {"MAX_VERSION_RATE_OFFSET", int64_t(2000000)},
	      {"MAX_RECOVERY_VERSIONS", int64_t(400000000)},
	      {"MAX_COMMIT_BATCH_INTERVAL", 2.0}}},
	    {{{"versions_per_second", int64_t(1000003)}}, {{"STORAGE_HARD_LIMIT_VERSION_OVERAGE", int64_t(250000)}}},
	    {{{"log_system_pushed_data_block_size", 200000}}, {{"MAX_MESSAGE_SIZE", int64_t(200008)}}},
	    {{{"log_system_pushed_data_block_size", 50000}}, {{"MAX_MESSAGE_SIZE", int64_t(120009)}}},
	    {{{"sqlite_btree_page_usable", 1024}},
	     {{"SQLITE_BTREE_CELL_MAX_LOCAL", 230},
	      {"SQLITE_BTREE_CELL_MIN_LOCAL", 103},
	      {"SQLITE_FRAGMENT_PRIMARY_PAGE_USABLE", 221},
	      {"SQLITE_FRAGMENT_OVERFLOW_PAGE_USABLE", 1020}}},
	    {{{"storage_recruitment_delay", 4.0}}, {{"TSS_RECRUITMENT_TIMEOUT", 12.0}}},
	    {{{"storage_metrics_average_interval", 60.0}},
	     {{"STORAGE_METRICS_AVERAGE_INTERVAL_PER_KSECONDS", 1000.0 / 60.0},
	      {"IOPS_UNITS_PER_SAMPLE", int64_t(6000)},
	      {"OPS_READ_UNITES_PER_SAMPLE", int64_t(6000)}}},
	    {{{"target_bytes_per_storage_server", int64_t(2000000000)}},
	     {{"REBALANCE_STORAGE_QUEUE_LONG_BYTES", int64_t(300000000)},
	      {"REBALANCE_STORAGE_QUEUE_SHORT_BYTES", int64_t(100000000)}}},
	    {{{"apply_mutation_bytes", 500000}}, {{"BUGGIFIED_ROW_LIMIT", 500000}}},
	    {{{"max_read_transaction_life_versions", int64_t(1000000)}},
	     {{"SERVER_READY_QUORUM_INTERVAL", 0.2},
	      {"STORAGE_RECOVERY_VERSION_LAG_LIMIT", int64_t(2000000)},
	      {"MAX_COMMIT_BATCH_INTERVAL", 0.5}}},
	    // Values beyond any sensible range stay defined: products wrap, conversions saturate.
	    {{{"versions_per_second", std::numeric_limits<int64_t>::max()}},
	     {{"MAX_VERSIONS_IN_FLIGHT_FORCED", std::numeric_limits<int64_t>::max()},
	      {"MAX_VERSIONS_IN_FLIGHT", int64_t(uint64_t(std::numeric_limits<int64_t>::max()) * 100)}}},
	};
	for (const Case& c : cases) {
		ServerKnobs knobs(false, nullptr, false);
		for (const auto& [name, value] : c.settings)
			ASSERT(knobs.setValue(name, value));
		knobs.initialize(false, nullptr, false);
		expectValues(knobs, c.settings);
		expectValues(knobs, c.expected);
	}
	co_return Void();
}

// AVAILABLE_SPACE_PIVOT_RATIO + CPU_PIVOT_RATIO must exceed 1.0; forgetting the settings recovers.
TEST_CASE("/qvnclient/knobs/ServerKnobs/pivotRatioCheck") {
	const std::vector<std::vector<Setting>> invalid = {
	    {{"available_space_pivot_ratio", 0.05}},
	    {{"available_space_pivot_ratio", 0.5}, {"cpu_pivot_ratio", 0.5}},
	};
	for (const auto& settings : invalid) {
		ServerKnobs knobs(false, nullptr, false);
		for (const auto& [name, value] : settings)
			ASSERT(knobs.setValue(name, value));
		try {
			knobs.initialize(false, nullptr, false);
			UNREACHABLE();
		} catch (Error& e) {
			ASSERT_EQ(e.code(), error_code_internal_error);
		}
		knobs.clearExplicitlySetKnobs();
		knobs.initialize(false, nullptr, false);
		expectValues(knobs, {{"AVAILABLE_SPACE_PIVOT_RATIO", 0.5}, {"CPU_PIVOT_RATIO", 0.9}});
	}
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ServerKnobs/clientAdjustment") {
	// On the heap: knob sets in the actor's frame would take it past the allocator's classes.
	auto client = std::make_unique<ClientKnobs>(false);
	ASSERT(client->setValue("init_mid_shard_bytes", 123));
	auto server = std::make_unique<ServerKnobs>(false, client.get(), false);
	ASSERT_EQ(client->INIT_MID_SHARD_BYTES, 10000000);
	ASSERT_EQ(client->IS_ACCEPTABLE_DELAY, 1.5);

	ASSERT(server->setValue("max_write_transaction_life_versions", int64_t(1000000)));
	ASSERT(server->setValue("min_shard_bytes", 40000));
	server->initialize(false, client.get(), false);
	ASSERT_EQ(client->INIT_MID_SHARD_BYTES, 40000);
	ASSERT(std::abs(client->IS_ACCEPTABLE_DELAY - 0.3) < 1e-12);

	auto untouched = std::make_unique<ClientKnobs>(false);
	auto alone = std::make_unique<ServerKnobs>(false, nullptr, false);
	ASSERT_EQ(untouched->INIT_MID_SHARD_BYTES, 10000000);
	co_return Void();
}

// Without randomize and simulation the whole set takes exactly one draw: the shared draw of the
// sharded engine's clear-range settings.
TEST_CASE("/qvnclient/knobs/ServerKnobs/drawsWithoutRandomize") {
	FaultInjectionForTest faults(1.0, 1.0, 5);
	deterministicRandom()->uniform01();
	double second = deterministicRandom()->uniform01();
	seedDeterministicRandom(5);
	ServerKnobs knobs(false, nullptr, false);
	ASSERT_EQ(deterministicRandom()->uniform01(), second);
	expectValues(knobs, {{"SHARDED_ROCKSDB_SUGGEST_COMPACT_CLEAR_RANGE", true},
	                     {"SHARDED_ROCKSDB_COMPACT_ON_RANGE_DELETION_THRESHOLD", 0}});
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ServerKnobs/simulation") {
	ServerKnobs knobs(false, nullptr, true);
	expectValues(knobs, {{"ALLOW_DANGEROUS_KNOBS", true},
	                     {"TLOG_MAX_CREATE_DURATION", 15.0},
	                     {"SNAP_CREATE_MAX_TIMEOUT", 70.0},
	                     {"MIN_SHARD_BYTES", 10000000},
	                     {"DD_STORAGE_WIGGLE_MIN_SS_AGE_SEC", int64_t(2)},
	                     {"TENANT_CACHE_STORAGE_USAGE_REFRESH_INTERVAL", 10},
	                     {"ROCKSDB_SET_READ_TIMEOUT", false},
	                     {"ROCKSDB_MAX_MANIFEST_FILE_SIZE", 524288000},
	                     {"AUDIT_DATAMOVE_PRE_CHECK", true},
	                     {"COMPACTION_INTERVAL", 5.0},
	                     {"BG_URL", std::string("file://simqvn/qvnblob/")},
	                     {"BG_MERGE_CANDIDATE_DELAY_SECONDS", 2},
	                     {"BLOB_RESTORE_MANIFEST_URL", std::string("file://simqvn/qvnblob/manifest")}});
	ASSERT_EQ(knobs.ENFORCE_TAG_THROTTLING_ON_PROXIES, knobs.GLOBAL_TAG_THROTTLING);
	ASSERT(knobs.SHARDED_ROCKSDB_SUGGEST_COMPACT_CLEAR_RANGE ==
	       (knobs.SHARDED_ROCKSDB_COMPACT_ON_RANGE_DELETION_THRESHOLD == 0));
	ASSERT(knobs.ENCRYPT_KEY_PROXY_FAILURE_TIME >= 1.0 && knobs.ENCRYPT_KEY_PROXY_FAILURE_TIME < 2.0);
	ASSERT(knobs.PERSIST_FINISH_AUDIT_COUNT >= 1 && knobs.PERSIST_FINISH_AUDIT_COUNT <= 10);
	co_return Void();
}

// With every site firing, the shared flags move their knobs together and the client knobs follow.
TEST_CASE("/qvnclient/knobs/ServerKnobs/faultInjectionAlternatives") {
	FaultInjectionForTest faults(1.0, 1.0, 11);
	ClientKnobs client(false);
	ServerKnobs knobs(true, &client, false);
	expectValues(knobs, {{"MAX_READ_TRANSACTION_LIFE_VERSIONS", int64_t(1000000)},
	                     {"MAX_WRITE_TRANSACTION_LIFE_VERSIONS", int64_t(1000000)},
	                     {"MAX_COMMIT_BATCH_INTERVAL", 0.5},
	                     {"DESIRED_TOTAL_BYTES", 10000},
	                     {"DESIRED_UPDATE_BYTES", 20000},
	                     {"MIN_SHARD_BYTES", 40000},
	                     {"SHARD_BYTES_PER_SQRT_BYTES", 0},
	                     {"SHARD_MAX_BYTES_PER_KSEC", int64_t(10000000)},
	                     {"SHARD_MIN_BYTES_PER_KSEC", int64_t(200000)},
	                     {"SHARD_SPLIT_BYTES_PER_KSEC", int64_t(50000000)},
	                     {"REBALANCE_STORAGE_QUEUE_SHARD_PER_KSEC_MIN", int64_t(200000)},
	                     {"SQLITE_CURSOR_MAX_LIFETIME_BYTES", int64_t(0)},
	                     {"POLLING_FREQUENCY", 8.0},
	                     {"HEARTBEAT_FREQUENCY", 1.0},
	                     {"COMMIT_TRANSACTION_BATCH_BYTES_MIN", 1000000},
	                     {"COMMIT_TRANSACTION_BATCH_BYTES_MAX", 1000000},
	                     {"ENFORCED_MIN_RECOVERY_DURATION", 0.01},
	                     {"REQUIRED_MIN_RECOVERY_DURATION", 0.01},
	                     {"KEY_BYTES_PER_SAMPLE", int64_t(1000)},
	                     {"MIN_BALANCE_DIFFERENCE", int64_t(10000)},
	                     {"MIN_REBOOT_TIME", 10.0},
	                     {"MAX_REBOOT_TIME", 20.0},
	                     {"SMOOTHING_AMOUNT", 5.0},
	                     {"METRIC_UPDATE_RATE", 0.5},
	                     {"TARGET_BYTES_PER_STORAGE_SERVER", int64_t(3000000)},
	                     {"REBALANCE_STORAGE_QUEUE_LONG_BYTES", int64_t(150000)},
	                     {"STORAGE_HARD_LIMIT_BYTES_SPEED_UP_SIM", int64_t(45000000)},
	                     {"STORAGE_HARD_LIMIT_BYTES_OVERAGE_SPEED_UP_SIM", int64_t(1000000)},
	                     {"TLOG_SPILL_THRESHOLD", int64_t(0)},
	                     {"REFERENCE_SPILL_UPDATE_STORAGE_BYTE_LIMIT", int64_t(1000000)},
	                     {"TLOG_RECOVER_MEMORY_LIMIT", int64_t(2200000)},
	                     {"TARGET_BW_LAG", 10.0},
	                     {"BW_MAX_BLOCKED_INTERVAL", 2.0},
	                     {"PEEK_USING_STREAMING", false},
	                     {"FETCH_USING_STREAMING", false},
	                     {"BLOB_GRANULE_COMPRESSION_FILTER", std::string("NONE")},
	                     {"BG_MERGE_CANDIDATE_THRESHOLD_SECONDS", 5},
	                     {"BG_MERGE_CANDIDATE_DELAY_SECONDS", 0}});
	ASSERT(knobs.SQLITE_WRITE_WINDOW_SECONDS >= 0.01 && knobs.SQLITE_WRITE_WINDOW_SECONDS < 1.01);
	ASSERT(knobs.SQLITE_WRITE_WINDOW_LIMIT >= 10 && knobs.SQLITE_WRITE_WINDOW_LIMIT <= 5048);
	ASSERT(knobs.BACKUP_LOCK_BYTES % 262144 == 0 && knobs.BACKUP_LOCK_BYTES >= 268435456);
	ASSERT(knobs.DD_SS_ALLOWED_VERSIONLAG == int64_t(0.75 * knobs.DD_SS_FAILURE_VERSIONLAG));
	ASSERT(knobs.BG_SNAPSHOT_FILE_TARGET_BYTES % 50000 == 0 && knobs.BG_SNAPSHOT_FILE_TARGET_BYTES <= 150000);
	ASSERT_EQ(client.INIT_MID_SHARD_BYTES, 40000);
	ASSERT(std::abs(client.IS_ACCEPTABLE_DELAY - 0.3) < 1e-12);
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ServerKnobs/sameSeedSameKnobs") {
	std::vector<std::vector<KnobValue>> runs;
	for (int run = 0; run < 2; ++run) {
		FaultInjectionForTest faults(0.5, 0.5, 4321);
		ClientKnobs client(true);
		ServerKnobs server(true, &client, true);
		std::vector<KnobValue> values = knobValues(server, ServerKnobs::catalogue());
		std::vector<KnobValue> clientValues = knobValues(client, ClientKnobs::catalogue());
		values.insert(values.end(), clientValues.begin(), clientValues.end());
		runs.push_back(std::move(values));
	}
	ASSERT(runs[0] == runs[1]);
	co_return Void();
}
