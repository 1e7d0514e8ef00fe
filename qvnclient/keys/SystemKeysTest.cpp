// The system key table's shape (every family range ends where its prefix's "/" becomes "0"),
// the system-key test and the prefix-conflict registry, by example.
#include "qvnclient/keys/SystemKeys.h"

#include <string>
#include <vector>

#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {
struct NamedRange {
	const char* name;
	KeyRangeRef range;
};

const std::vector<NamedRange>& allSystemRanges() {
	static const std::vector<NamedRange> ranges = {
#define QVN_LIST_KEY(name, literal)
#define QVN_LIST_RANGE(name, begin, end) {#name, name},
	    QVN_SYSTEM_KEYS(QVN_LIST_KEY, QVN_LIST_RANGE)
#undef QVN_LIST_KEY
#undef QVN_LIST_RANGE
	};
	return ranges;
}

// The end a family's begin implies: "/" becomes "0"; special-key families end at "\xff\xff".
bool endFollowsBegin(KeyRangeRef r) {
	const std::string begin = r.begin.toString(), end = r.end.toString();
	if (begin.empty() || begin.back() != '/') return true;
	if (end == begin.substr(0, begin.size() - 1) + "0") return true;
	return begin.starts_with("\xff\xff/") && end == begin + "\xff\xff";
}
} // namespace

TEST_CASE("/SystemData/keys/tableShape") {
	for (const NamedRange& r : allSystemRanges()) {
		ASSERT(r.range.begin < r.range.end);
		if (!endFollowsBegin(r.range)) {
			printf("range %s ends at %s\n", r.name, printable(r.range.end).c_str());
			ASSERT(false);
		}
	}
	// Prefix constants are the begins of their ranges; single-key ranges end with a zero byte.
	ASSERT(keyServersPrefix == keyServersKeys.begin && keyServersEnd == keyServersKeys.end);
	ASSERT(configKeysPrefix == configKeys.begin && excludedServersPrefix == "\xff/conf/excluded/"_sr);
	ASSERT(databaseLockedKeyEnd == "\xff/dbLocked\x00"_sr && databaseLockedKeyEnd.size() == 11);
	ASSERT(globalConfigKnobKeys.singleKeyRange());
	ASSERT(metadataVersionRequiredValue.size() == 14 && maxUIDKey.size() == 16);
	ASSERT(conflictingKeysRange.end == "\xff\xff/transaction/conflicting_keys/\xff\xff"_sr);
	ASSERT(metricConfKeys.begin == "\x01TDMetricConf\x00\x01"_sr);
	ASSERT(serverKeysFalse.empty() && serverKeysTrue == "1"_sr && backupDataFormatValue == "4"_sr);
	co_return Void();
}

TEST_CASE("/SystemData/keys/isSystemKey") {
	const struct {
		StringRef key;
		bool system;
	} cases[] = {
	    {""_sr, false},
	    {"foo"_sr, false},
	    {"\xfe\xff"_sr, false},
	    {"\xff"_sr, true},
	    {"\xff/keyServers/"_sr, true},
	    {"\xff\xff/description"_sr, true},
	};
	for (const auto& c : cases)
		ASSERT_EQ(isSystemKey(c.key), c.system);
	co_return Void();
}

TEST_CASE("/SystemData/keys/registryRefusesPrefixes") {
	auto conflicts = [](std::vector<StringRef> keys) {
		SystemKeyRegistry registry;
		TraceEventCapture capture;
		for (StringRef k : keys) {
			if (errorCodeOf([&] { registry.add(Key(k)); }) != 0) {
				ASSERT_EQ(capture.eventsOfType("SystemKeyPrefixConflict").size(), size_t(1));
				return true;
			}
		}
		return false;
	};
	ASSERT(!conflicts({"\xff/serverList/"_sr, "\xff/serverList/"_sr}));
	ASSERT(!conflicts({"\xff/serverList/"_sr, "\xff/serverTag/"_sr}));
	ASSERT(conflicts({"\xff/conf/"_sr, "\xff/conf/excluded/"_sr}));
	ASSERT(conflicts({"\xff/conf/excluded/"_sr, "\xff/conf/"_sr}));
	ASSERT(conflicts({""_sr, "\xff/a"_sr}));
	ASSERT(conflicts({"\xff/a"_sr, ""_sr}));

	// Outside the simulator a SystemKey only copies its key.
	if (!g_network->isSimulated()) {
		ASSERT_EQ(errorCodeOf([] {
			          SystemKey conf(Key("\xff/conf/"_sr));
			          SystemKey excluded(Key("\xff/conf/excluded/"_sr));
			          ASSERT(excluded == "\xff/conf/excluded/"_sr);
		          }),
		          0);
	}
	co_return Void();
}
