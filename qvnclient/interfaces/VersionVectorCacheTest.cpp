// The client's use of the version vector by example: its text form, per-tag and per-set updates
// with their preconditions, and the locality filter.
#include "qvnclient/interfaces/VersionVector.h"

#include <set>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/interfaces/VersionVector/cache") {
	VersionVector vv;
	ASSERT_EQ(vv.toString(), "[ maxversion: -1]");
	vv.setTagVersion(Tag(0, 5), 100);
	ASSERT_EQ(vv.toString(), "[{0:5,100} maxversion: 100]");
	ASSERT(vv.hasTag(Tag(0, 5)) && !vv.hasTag(Tag(0, 6)));
	ASSERT_EQ(vv.versionOf(Tag(0, 5)), 100);

	// Two tags of one version in one call; the filter keeps only its locality.
	vv.setTagsVersion({ Tag(1, 2), Tag(-2, 3) }, 150, 1);
	ASSERT_EQ(vv.toString(), "[{0:5,100}{1:2,150} maxversion: 150]");
	vv.setTagsVersion({}, 160);
	ASSERT_EQ(vv.getMaxVersion(), 160);

	struct Refused {
		Tag tag;
		Version version;
	};
	for (const Refused& r : std::vector<Refused>{ { invalidTag, 200 }, { Tag(-99, 1), 200 }, { Tag(0, 1), 160 } })
		ASSERT_EQ(errorCodeOf([&] { vv.setTagVersion(r.tag, r.version); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { vv.versionOf(Tag(3, 3)); }), error_code_internal_error);
	vv.clear();
	ASSERT_EQ(vv.toString(), "[ maxversion: -1]");
	co_return Void();
}
