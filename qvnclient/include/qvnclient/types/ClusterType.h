// ClusterType: a standalone cluster, or the management or a data cluster of a metacluster.
#pragma once

#include <cstdint>
#include <string>

enum class ClusterType : uint32_t { STANDALONE = 0, METACLUSTER_MANAGEMENT = 1, METACLUSTER_DATA = 2 };

// "standalone", "metacluster_management", "metacluster_data", else "unknown".
inline std::string clusterTypeToString(ClusterType type) {
	switch (type) {
	case ClusterType::STANDALONE:
		return "standalone";
	case ClusterType::METACLUSTER_MANAGEMENT:
		return "metacluster_management";
	case ClusterType::METACLUSTER_DATA:
		return "metacluster_data";
	}
	return "unknown";
}
