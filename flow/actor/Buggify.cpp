// The per-kind switches and probabilities of fault-injection sites and the memory of decided
// sites.
#include "flow/actor/Buggify.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "flow/net/Network.h"
#include "flow/trace/TraceBatch.h"

constinit double sectionActivatedProbability[2] = {0.25, 0.25};
constinit double sectionFiredProbability[2] = {0.25, 0.25};

namespace {

constinit bool buggifyKindsEnabled[2] = {false, false};

using SiteKey = std::pair<std::string, int>;

// Ordered by file text (byte-wise), then line; finds without building a std::string.
struct SiteOrder {
	using is_transparent = void;
	template <class A, class B>
	bool operator()(const A& a, const B& b) const {
		return std::pair<std::string_view, int>(a.first, a.second) <
		       std::pair<std::string_view, int>(b.first, b.second);
	}
};

using SiteDecisions = std::map<SiteKey, int, SiteOrder>;

SiteDecisions& buggifySites(BuggifyKind kind) {
	static std::map<BuggifyKind, SiteDecisions> sites;
	return sites[kind];
}

int index(BuggifyKind kind) {
	return int(kind);
}

} // namespace

int buggifySectionActive(const char* file, int line, BuggifyKind kind) {
	if (!buggifyKindsEnabled[index(kind)]) return 0;
	SiteDecisions& sites = buggifySites(kind);
	auto found = sites.find(std::pair<std::string_view, int>(file, line));
	if (found != sites.end()) return found->second;

	int active = deterministicRandom()->uniform01() < sectionActivatedProbability[index(kind)] ? 1 : 0;
	sites.emplace(SiteKey(file, line), active);
	processTraceBatch().addFaultSite(active, line, file);
	if (g_network) processTraceBatch().dump();
	return active;
}

bool buggifyKindEnabled(BuggifyKind kind) {
	return buggifyKindsEnabled[index(kind)];
}

void setBuggifyEnabled(bool enabled, BuggifyKind kind) {
	buggifyKindsEnabled[index(kind)] = enabled;
}

void forgetBuggifySites(BuggifyKind kind) {
	buggifySites(kind).clear();
}
