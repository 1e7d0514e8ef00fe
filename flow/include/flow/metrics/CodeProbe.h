// Code probes: CODE_PROBE(condition, "comment", annotations...) marks a point where a noteworthy
// condition was reached. Each site is one static object, registered at process start, that counts
// its hits atomically (from any thread) and writes one "CodeCoverage" event on the first hit. The
// registry (CodeProbes) lists the sites as an XML coverage document or JSON lines and reports the
// sites never reached.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

enum class ExecutionContext { Simulation = 0, Net2 = 1 };

namespace probe {

class ICodeProbe {
public:
	virtual ~ICodeProbe() = default;
	virtual const char* filePath() const = 0;
	virtual unsigned line() const = 0;
	virtual const char* comment() const = 0;
	virtual const char* condition() const = 0;
	virtual const char* compilationUnit() const = 0;
	virtual void trace(bool covered) const = 0;
	virtual bool expectedInContext() const = 0;
	virtual bool wasHit() const = 0;
	virtual unsigned hitCount() const = 0;
	virtual bool belongsToContext(ExecutionContext context) const = 0;
	virtual std::string function() const = 0;

	// filePath() without the source-root prefix and one leading '/'.
	std::string_view filename() const;
	bool operator==(const ICodeProbe& other) const { return filename() == other.filename() && line() == other.line(); }
};

namespace decoration {
struct Rare {};
} // namespace decoration
namespace context {
struct Sim2 {};
struct Net2 {};
} // namespace context
namespace assert {
struct SimOnly {};
} // namespace assert

template <class... Annotations>
struct CodeProbeAnnotations {
	template <class A>
	static constexpr bool has = (std::is_same_v<A, Annotations> || ...);
};

// Severity from CODE_COV_TRACE_EVENT_SEVERITY (10 unless one of the known values); writes
// "CodeCoverage" with File, Line, Condition, Covered, Comment and, for rare sites, Rare.
void traceCodeCoverage(const ICodeProbe& probe, bool covered, bool rare);
bool networkIsSimulated();
// Fails the internal assertion "head(self)" outside simulation.
void assertSimulated();
// The qualified name and parameters of the function that encloses a site, from the encoded name
// of a type local to it.
std::string functionNameOf(const char* encodedTypeName);
void registerProbe(const ICodeProbe& probe);

// One site. Site is a type local to the enclosing function, carrying the site's texts.
template <class Site, class Annotations>
class CodeProbeImpl final : public ICodeProbe {
public:
	CodeProbeImpl() { registerProbe(*this); }

	void hit() {
		if (hits.fetch_add(1, std::memory_order_relaxed) == 0) trace(true);
		if constexpr (Annotations::template has<assert::SimOnly>) assertSimulated();
	}

	const char* filePath() const override { return Site::file(); }
	unsigned line() const override { return Site::line(); }
	const char* comment() const override { return Site::comment(); }
	const char* condition() const override { return Site::condition(); }
	const char* compilationUnit() const override { return Site::compilationUnit(); }
	void trace(bool covered) const override {
		traceCodeCoverage(*this, covered, Annotations::template has<decoration::Rare>);
	}
	bool expectedInContext() const override {
		if constexpr (Annotations::template has<context::Sim2>) return networkIsSimulated();
		if constexpr (Annotations::template has<context::Net2>) return !networkIsSimulated();
		return true;
	}
	bool wasHit() const override { return hitCount() != 0; }
	unsigned hitCount() const override { return hits.load(std::memory_order_relaxed); }
	bool belongsToContext(ExecutionContext context) const override {
		if constexpr (Annotations::template has<context::Sim2>) return context == ExecutionContext::Simulation;
		if constexpr (Annotations::template has<context::Net2>) return context == ExecutionContext::Net2;
		return true;
	}
	std::string function() const override { return functionNameOf(typeid(Site).name()); }

	// Instantiated by the site's first mention, so initialised (and registered) at process start.
	static inline CodeProbeImpl instance;

private:
	std::atomic<uint32_t> hits{0};
};

void printXML();
// Context words "simulation", "net2", "all" in any letter case; invalid_option_value otherwise.
void printJSON(const std::vector<std::string>& contexts);
void traceMissedProbes();

} // namespace probe

// The registry: sites by (filename, line), equal keys in registration order.
class CodeProbes {
public:
	static CodeProbes& instance();

	void add(const probe::ICodeProbe& probe);
	// Prints an ERROR line for each comment used on two lines of one file.
	void verify(FILE* out) const;
	void printXML(FILE* out) const;
	void printJSON(const std::vector<std::string>& contexts, FILE* out) const;
	void traceMissedProbes() const;

private:
	std::multimap<std::pair<std::string, unsigned>, const probe::ICodeProbe*> probes;
};

#define QVN_PROBE_CONCAT_(a, b) a##b
#define QVN_PROBE_CONCAT(a, b) QVN_PROBE_CONCAT_(a, b)

#define CODE_PROBE(condition_, comment_, ...)                                                                          \
	do {                                                                                                               \
		struct QVN_PROBE_CONCAT(CodeProbeSite, __LINE__) {                                                             \
			static constexpr const char* file() { return __FILE__; }                                                   \
			static constexpr unsigned line() { return __LINE__; }                                                      \
			static constexpr const char* comment() { return comment_; }                                                \
			static constexpr const char* condition() { return #condition_; }                                           \
			static constexpr const char* compilationUnit() { return __BASE_FILE__; }                                   \
		};                                                                                                             \
		if (condition_)                                                                                                \
			probe::CodeProbeImpl<QVN_PROBE_CONCAT(CodeProbeSite, __LINE__),                                            \
			                     probe::CodeProbeAnnotations<__VA_ARGS__>>::instance.hit();                            \
	} while (false)
