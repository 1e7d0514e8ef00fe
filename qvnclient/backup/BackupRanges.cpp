// Default and system backup ranges.
#include "qvnclient/backup/BackupRanges.h"

#include <string>

namespace {

KeyRange prefixRange(const std::string& prefix) {
	std::string end = prefix;
	end.back() = char(end.back() + 1);
	return KeyRange(KeyRangeRef(StringRef(prefix), StringRef(end)));
}

KeyRange singleKeyRange(const std::string& key) {
	return KeyRange(KeyRangeRef(StringRef(key), StringRef(key + std::string(1, '\0'))));
}

} // namespace

const std::vector<KeyRange>& getSystemBackupRanges() {
	static const std::vector<KeyRange> ranges = {
	    prefixRange("\xff/tenant/"),
	    singleKeyRange("\xff/metacluster/clusterRegistration"),
	    prefixRange("\xff/tagQuota/"),
	    prefixRange(std::string("\xff\x02/blobRange/")),
	};
	return ranges;
}

void addDefaultBackupRanges(Standalone<VectorRef<KeyRangeRef>>& ranges) {
	ranges.pushBackCopy(ranges.arena(), KeyRangeRef(StringRef(), StringRef(std::string("\xff"))));
	for (const KeyRange& range : getSystemBackupRanges())
		ranges.pushBackCopy(ranges.arena(), range);
}
