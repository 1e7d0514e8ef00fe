// `qvn_testcluster load ADDRESS SECONDS ACTORS NAME`: conflicting increments and unique inserts
// against the cluster whose coordinator is at ADDRESS; 0 when every acknowledged insert reads back.
#pragma once

#include <string>
#include <vector>

namespace testcluster {

int runLoadTool(const std::vector<std::string>& args);

} // namespace testcluster
