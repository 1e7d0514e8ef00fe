// The default backup ranges by value.
#include "flow/actor/UnitTest.h"
#include "qvnclient/backup/BackupRanges.h"

TEST_CASE("/qvnclient/backup/defaultBackupRanges") {
	Standalone<VectorRef<KeyRangeRef>> ranges;
	addDefaultBackupRanges(ranges);
	const std::pair<std::string, std::string> expected[] = {
	    {"", "\xff"},
	    {"\xff/tenant/", "\xff/tenant0"},
	    {"\xff/metacluster/clusterRegistration", std::string("\xff/metacluster/clusterRegistration") + '\0'},
	    {"\xff/tagQuota/", "\xff/tagQuota0"},
	    {"\xff\x02/blobRange/", "\xff\x02/blobRange0"},
	};
	ASSERT_EQ(ranges.size(), 5);
	for (int i = 0; i < 5; ++i) {
		ASSERT(ranges[i].begin == StringRef(expected[i].first));
		ASSERT(ranges[i].end == StringRef(expected[i].second));
	}
	co_return Void();
}
