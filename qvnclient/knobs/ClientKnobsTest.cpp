// Tests of the client knob set: the table against its golden copy, computed defaults after
// settings by name, divisors of zero, and the fault-injection alternatives.
#include "qvnclient/knobs/ClientKnobs.h"

#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/KnobValueText.h"
#include "qvnclient/types/FaultInjectionForTest.h"
#include "support/KnobTestSupport.h"

namespace {

using Setting = std::pair<const char*, KnobValue>;

std::string valueOf(const KnobSet& knobs, const char* name) {
	return knobValueToString(knobs.getValue(lowerCaseKnobName(name)));
}

void expectValues(const KnobSet& knobs, const std::vector<Setting>& expected) {
	for (const auto& [name, value] : expected)
		ASSERT_EQ(std::string(name) + "=" + valueOf(knobs, name), std::string(name) + "=" + knobValueToString(value));
}

} // namespace

TEST_CASE("/qvnclient/knobs/initialize") {
	ClientKnobs clientKnobs(false);
	int64_t initialCoreVersionsPerSecond = clientKnobs.CORE_VERSIONSPERSECOND;
	int initialTaskBucketTimeoutVersions = clientKnobs.TASKBUCKET_TIMEOUT_VERSIONS;
	clientKnobs.setValue("core_versionspersecond", initialCoreVersionsPerSecond * 2);
	ASSERT_EQ(clientKnobs.CORE_VERSIONSPERSECOND, initialCoreVersionsPerSecond * 2);
	ASSERT_EQ(clientKnobs.TASKBUCKET_TIMEOUT_VERSIONS, initialTaskBucketTimeoutVersions);
	clientKnobs.initialize(false);
	ASSERT_EQ(clientKnobs.CORE_VERSIONSPERSECOND, initialCoreVersionsPerSecond * 2);
	ASSERT_EQ(clientKnobs.TASKBUCKET_TIMEOUT_VERSIONS, initialTaskBucketTimeoutVersions * 2);
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ClientKnobs/goldenTable") {
	ClientKnobs knobs(false);
	checkKnobSetAgainstGolden(knobs, ClientKnobs::catalogue(), loadGoldenKnobTable("ClientKnobs.tsv"));
	ASSERT_EQ(valueOf(knobs, "CONSISTENCY_CHECK_URGENT_RANGE_END_0"), std::string("string:\\xff\\xff"));
	for (const KnobCatalogueEntry& entry : ClientKnobs::catalogue())
		ASSERT(knobs.isAtomic(lowerCaseKnobName(entry.name)));
	co_return Void();
}

// Computed defaults follow knobs set by name at the next initialisation, in 32-bit arithmetic where
// the knob is an int, and keep their compiled default when a divisor is zero.
TEST_CASE("/qvnclient/knobs/ClientKnobs/derivedDefaults") {
	struct Case {
		std::vector<Setting> settings;
		std::vector<Setting> expected;
	};
	const std::vector<Case> cases = {
	    {{{"core_versionspersecond", int64_t(2000000)}},
	     {{"LOG_RANGE_BLOCK_SIZE", 2000000},
	      {"TASKBUCKET_TIMEOUT_VERSIONS", 120000000},
	      {"BACKUP_VERSION_DELAY", 10000000},
	      {"BACKUP_BLOCK_SIZE", 200000},
	      {"APPLY_BLOCK_SIZE", 400000},
	      {"COPY_LOG_BLOCK_SIZE", 2000000},
	      {"BACKUP_RANGE_TIMEOUT", 30.0},
	      {"BACKUP_RANGE_MINWAIT", 15.0}}},
	    {{{"log_range_block_size", 500000}},
	     {{"LOG_RANGE_BLOCK_SIZE", 500000},
	      {"BACKUP_BLOCK_SIZE", 50000},
	      {"APPLY_BLOCK_SIZE", 100000},
	      {"COPY_LOG_BLOCK_SIZE", 500000}}},
	    {{{"taskbucket_timeout_versions", 2500000}}, {{"BACKUP_RANGE_TIMEOUT", 1.0}, {"BACKUP_RANGE_MINWAIT", 1.0}}},
	    {{{"backup_tasks_per_agent", 4}}, {{"BLOBSTORE_CONCURRENT_UPLOADS", 8}, {"BLOBSTORE_CONCURRENT_REQUESTS", 33}}},
	    {{{"key_size_limit", int64_t(101)}}, {{"SPLIT_KEY_SIZE_LIMIT", int64_t(50)}}},
	    {{{"backup_lock_bytes", 1000}, {"copy_log_prefetch_blocks", 7}}, {{"COPY_LOG_READ_AHEAD_BYTES", 142}}},
	    // The low 32 bits of a versions-per-second beyond 32 bits.
	    {{{"core_versionspersecond", int64_t(0x100000007)}},
	     {{"LOG_RANGE_BLOCK_SIZE", 7},
	      {"TASKBUCKET_TIMEOUT_VERSIONS", 420},
	      {"BACKUP_VERSION_DELAY", 35},
	      {"BACKUP_RANGE_TIMEOUT", 0.0},
	      {"BACKUP_RANGE_MINWAIT", 1.0}}},
	    // Products that leave 32 bits wrap instead of overflowing.
	    {{{"core_versionspersecond", int64_t(1000000000)}},
	     {{"TASKBUCKET_TIMEOUT_VERSIONS", int(uint32_t(60000000000 % 4294967296))},
	      {"BACKUP_VERSION_DELAY", int(uint32_t(5000000000 % 4294967296))}}},
	    {{{"backup_tasks_per_agent", 2000000000}},
	     {{"BLOBSTORE_CONCURRENT_UPLOADS", int(uint32_t(4000000000))},
	      {"BLOBSTORE_CONCURRENT_REQUESTS", int(uint32_t(4000000025))}}},
	    // Zero and overflowing divisors keep the compiled default of the quotient.
	    {{{"core_versionspersecond", int64_t(0)}},
	     {{"TASKBUCKET_TIMEOUT_VERSIONS", 0}, {"BACKUP_RANGE_TIMEOUT", 30.0}, {"BACKUP_RANGE_MINWAIT", 15.0}}},
	    {{{"copy_log_prefetch_blocks", 0}}, {{"COPY_LOG_READ_AHEAD_BYTES", 33333333}}},
	    {{{"backup_lock_bytes", std::numeric_limits<int>::min()}, {"copy_log_prefetch_blocks", -1}},
	     {{"COPY_LOG_READ_AHEAD_BYTES", std::numeric_limits<int>::min()}}},
	};
	for (const Case& c : cases) {
		ClientKnobs knobs(false);
		for (const auto& [name, value] : c.settings)
			ASSERT(knobs.setValue(name, value));
		knobs.initialize(false);
		for (const auto& [name, value] : c.settings)
			ASSERT_EQ(knobValueToString(knobs.getValue(name)), knobValueToString(value));
		expectValues(knobs, c.expected);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/ClientKnobs/zeroDivisorIsTraced") {
	TraceEventCapture capture;
	ClientKnobs knobs(false);
	ASSERT(knobs.setValue("copy_log_prefetch_blocks", 0));
	knobs.initialize(false);
	auto events = capture.eventsOfType("KnobDivisorInvalid");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "Knob"), std::string("COPY_LOG_READ_AHEAD_BYTES"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "Severity"), std::string("30"));
	co_return Void();
}

// With every site firing, each knob that has an alternative takes it, explicit settings included.
TEST_CASE("/qvnclient/knobs/ClientKnobs/faultInjectionAlternatives") {
	FaultInjectionForTest faults(1.0, 1.0, 7);
	ClientKnobs knobs(false);
	ASSERT(knobs.setValue("rest_kms_allow_not_secure_connection", true));
	ASSERT(knobs.setValue("max_batch_size", 7));
	ASSERT(knobs.setValue("tag_throttling_page_size", int64_t(100)));
	ASSERT(knobs.setValue("consistency_check_urgent_range_begin_0", std::string("abc")));
	knobs.initialize(true);
	expectValues(knobs, {{"MAX_COMMIT_PROXY_CONNECTIONS", 1},
	                     {"INIT_MID_SHARD_BYTES", 40000},
	                     {"SPLIT_KEY_SIZE_LIMIT", int64_t(9969)},
	                     {"TASKBUCKET_TIMEOUT_VERSIONS", 30000000},
	                     {"BACKUP_RANGE_TIMEOUT", 15.0},
	                     {"BACKUP_RANGE_MINWAIT", 7.5},
	                     {"BACKUP_MAP_KEY_LOWER_LIMIT", 4},
	                     {"BACKUP_MAP_KEY_UPPER_LIMIT", 30},
	                     {"MAX_BATCH_SIZE", 1},
	                     {"TAG_THROTTLING_PAGE_SIZE", int64_t(4096)},
	                     {"REST_KMS_ALLOW_NOT_SECURE_CONNECTION", false},
	                     {"CONSISTENCY_CHECK_URGENT_RANGE_BEGIN_0", std::string()},
	                     {"CONSISTENCY_CHECK_URGENT_RANGE_END_0",
	                      std::string("\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x33\\x66\\x63\\x36")},
	                     {"CONSISTENCY_CHECK_URGENT_RANGE_END_3", std::string("\\xff\\xff")}});
	ASSERT(knobs.CSI_SAMPLING_PROBABILITY >= 0.0 && knobs.CSI_SAMPLING_PROBABILITY < 0.1);
	ASSERT(knobs.CSI_SIZE_LIMIT >= 1048576 && knobs.CSI_SIZE_LIMIT < 104857600);
	ASSERT(knobs.TENANT_TOMBSTONE_CLEANUP_INTERVAL >= 0 && knobs.TENANT_TOMBSTONE_CLEANUP_INTERVAL < 30);
	ASSERT(knobs.FASTRESTORE_ATOMICOP_WEIGHT >= 1 && knobs.FASTRESTORE_ATOMICOP_WEIGHT <= 200);
	co_return Void();
}

// Half the sites active and half of those firing: the same seed gives the same set, and without
// randomize nothing is drawn at all.
TEST_CASE("/qvnclient/knobs/ClientKnobs/sameSeedSameKnobs") {
	std::vector<std::vector<KnobValue>> runs;
	for (int run = 0; run < 2; ++run) {
		FaultInjectionForTest faults(0.5, 0.5, 1234);
		runs.push_back(knobValues(ClientKnobs(true), ClientKnobs::catalogue()));
	}
	ASSERT(runs[0] == runs[1]);
	ASSERT(runs[0] != knobValues(ClientKnobs(false), ClientKnobs::catalogue()));

	FaultInjectionForTest faults(1.0, 1.0, 99);
	uint64_t next = deterministicRandom()->peekNext();
	ClientKnobs plain(false);
	ASSERT_EQ(deterministicRandom()->peekNext(), next);
	co_return Void();
}
