// The build passes the revision as QVN_SOURCE_REVISION; a build without it reports zeros.
#include "flow/util/SourceVersion.h"

#ifndef QVN_SOURCE_REVISION
#define QVN_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif

static_assert(sizeof(QVN_SOURCE_REVISION) == 41, "the source revision is 40 hexadecimal digits");

const char* sourceRevision() {
	return QVN_SOURCE_REVISION;
}
