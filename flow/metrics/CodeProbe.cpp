// The code-probe registry, the "CodeCoverage" event and the coverage listings.
#include "flow/metrics/CodeProbe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include <cxxabi.h>
#include <fmt/format.h>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {

// The source root: this file's path without its own place in the tree.
std::string_view sourceRoot() {
	static constexpr std::string_view self = __FILE__;
	static constexpr std::string_view inTree = "/flow/metrics/CodeProbe.cpp";
	return self.ends_with(inTree) ? self.substr(0, self.size() - inTree.size()) : std::string_view();
}

Severity codeCoverageSeverity() {
	int knob = FLOW_KNOBS->CODE_COV_TRACE_EVENT_SEVERITY;
	for (int known : {0, 1, 5, 10, 20, 30, 40, 1000000})
		if (knob == known) return Severity(knob);
	return SevInfo;
}

std::vector<ExecutionContext> parseContexts(const std::vector<std::string>& words) {
	std::vector<ExecutionContext> contexts;
	for (std::string word : words) {
		std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
		if (word == "simulation") {
			contexts.push_back(ExecutionContext::Simulation);
		} else if (word == "net2") {
			contexts.push_back(ExecutionContext::Net2);
		} else if (word == "all") {
			contexts.push_back(ExecutionContext::Net2);
			contexts.push_back(ExecutionContext::Simulation);
		} else {
			throw invalid_option_value();
		}
	}
	std::sort(contexts.begin(), contexts.end());
	contexts.erase(std::unique(contexts.begin(), contexts.end()), contexts.end());
	return contexts;
}

} // namespace

namespace probe {

std::string_view ICodeProbe::filename() const {
	std::string_view path = filePath();
	std::string_view root = sourceRoot();
	if (path.size() > root.size() && path.starts_with(root)) path.remove_prefix(root.size());
	if (path.starts_with('/')) path.remove_prefix(1);
	// A compiler cache may hand the compiler paths relative to the build folder, for some files
	// and not others: those name the tree from above.
	while (path.starts_with("../") || path.starts_with("./"))
		path.remove_prefix(path.starts_with("./") ? 2 : 3);
	return path;
}

void traceCodeCoverage(const ICodeProbe& probe, bool covered, bool rare) {
	TraceEvent event(codeCoverageSeverity(), "CodeCoverage");
	event.detail("File", std::string(probe.filename()))
	    .detail("Line", probe.line())
	    .detail("Condition", probe.condition())
	    .detail("Covered", int(covered))
	    .detail("Comment", probe.comment());
	if (rare) event.detail("Rare", 1);
}

bool networkIsSimulated() {
	return g_network && g_network->isSimulated();
}

void assertSimulated() {
	bool simulated = networkIsSimulated();
	ASSERT(simulated && "head(self)");
}

std::string functionNameOf(const char* encodedTypeName) {
	int status = 0;
	char* decoded = abi::__cxa_demangle(encodedTypeName, nullptr, nullptr, &status);
	std::string readable = decoded && status == 0 ? decoded : encodedTypeName;
	free(decoded);
	// Sites inside coroutines may carry names the demangler does not take apart; they are listed
	// under the whole name rather than failing the listing.
	size_t pos = readable.rfind("::");
	return pos == readable.npos ? readable : readable.substr(0, pos);
}

void registerProbe(const ICodeProbe& probe) {
	CodeProbes::instance().add(probe);
}

void printXML() {
	CodeProbes::instance().printXML(stdout);
}

void printJSON(const std::vector<std::string>& contexts) {
	CodeProbes::instance().printJSON(contexts, stdout);
}

void traceMissedProbes() {
	CodeProbes::instance().traceMissedProbes();
}

} // namespace probe

CodeProbes& CodeProbes::instance() {
	static CodeProbes registry;
	return registry;
}

void CodeProbes::add(const probe::ICodeProbe& probe) {
	probes.emplace(std::make_pair(std::string(probe.filename()), probe.line()), &probe);
}

void CodeProbes::verify(FILE* out) const {
	std::map<std::pair<std::string, std::string>, const probe::ICodeProbe*> seen;
	for (const auto& [key, probe] : probes) {
		const auto& [file, line] = key;
		ASSERT(file == probe->filename());
		auto [it, inserted] = seen.emplace(std::make_pair(file, std::string(probe->comment())), probe);
		if (!inserted && it->second->line() != probe->line())
			fmt::print(out, "ERROR ({}:{}): {} isn't unique in file {}. Previously seen here: {}:{}\n", file, line,
			           probe->comment(), probe->filename(), it->second->filename(), it->second->line());
	}
}

void CodeProbes::printXML(FILE* out) const {
	verify(out);
	fmt::print(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CoverageTool>\n");
	if (probes.empty()) {
		fmt::print(out, "\t<CoverageCases/>\n\t<Inputs/>\n</CoverageTool>\n");
		return;
	}
	fmt::print(out, "\t<CoverageCases>\n");
	for (const auto& [key, probe] : probes)
		fmt::print(out, "\t\t<Case File=\"{}\" Line=\"{}\" Comment=\"{}\" Condition=\"{}\"/>\n", key.first, key.second,
		           probe->comment(), probe->condition());
	fmt::print(out, "\t</CoverageCases>\n\t<Inputs>\n");
	for (const auto& entry : probes)
		fmt::print(out, "\t\t<Input>{}</Input>\n", entry.first.first);
	fmt::print(out, "\t</Inputs>\n</CoverageTool>\n");
}

void CodeProbes::printJSON(const std::vector<std::string>& words, FILE* out) const {
	verify(out);
	std::vector<ExecutionContext> contexts = parseContexts(words);
	const probe::ICodeProbe* previous = nullptr;
	for (const auto& [key, probe] : probes) {
		bool selected = contexts.empty() || std::any_of(contexts.begin(), contexts.end(),
		                                                [&](ExecutionContext c) { return probe->belongsToContext(c); });
		if (!selected || (previous && *previous == *probe)) continue;
		previous = probe;
		fmt::print(
		    out,
		    "{{ \"File\": \"{}\", \"Line\": {}, \"Comment\": \"{}\", \"Condition\": \"{}\", \"Function\": \"{}\" "
		    "}}\n",
		    key.first, probe->line(), probe->comment(), probe->condition(), probe->function());
	}
}

void CodeProbes::traceMissedProbes() const {
	std::map<std::pair<std::string, unsigned>, bool> reached;
	for (const auto& [key, probe] : probes)
		reached[key] = reached[key] || probe->wasHit();
	for (const auto& [key, probe] : probes) {
		auto iter = reached.find(key);
		ASSERT(iter != reached.end());
		if (!iter->second && probe->expectedInContext()) {
			iter->second = true;
			probe->trace(false);
		}
	}
}
