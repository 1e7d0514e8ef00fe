// TraceFieldList lookups, its diagnostic text form and the simulation-time format check.
#include "flow/trace/TraceFieldList.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

const TraceFieldList::Pair& TraceFieldList::operator[](int index) const {
	ASSERT(index >= 0 && index < pairCount());
	return pairs[index];
}

bool TraceFieldList::findValue(std::string_view name, std::string& out) const {
	for (const auto& [n, v] : pairs) {
		if (n == name) {
			out = v;
			return true;
		}
	}
	return false;
}

std::string TraceFieldList::valueOf(std::string_view name) const {
	std::string value;
	if (findValue(name, value)) return value;
	TraceEvent ev(SevWarn, "TraceEventFieldNotFound");
	ev.suppressRepeatsFor(1.0);
	std::string type;
	if (findValue("Type", type)) ev.detail("Event", type);
	ev.detail("FieldName", name);
	throw AttributeNotFoundError(std::string(name));
}

namespace {

// sscanf reads int32 through a 64-bit integer so that out-of-range values can be told apart.
template <class T>
using ScanType = std::conditional_t<std::is_same_v<T, double>, double,
                                    std::conditional_t<std::is_signed_v<T>, long long, unsigned long long>>;

template <class T>
constexpr const char* scanFormat() {
	if constexpr (std::is_same_v<T, double>)
		return "%lf%n";
	else if constexpr (std::is_signed_v<T>)
		return "%lld%n";
	else
		return "%llu%n";
}

template <class T>
T parseNumber(const std::string& value, bool permissive) {
	ScanType<T> read{};
	int consumed = 0;
	if (std::sscanf(value.c_str(), scanFormat<T>(), &read, &consumed) != 1 ||
	    (!permissive && size_t(consumed) != value.size()))
		throw attribute_not_found();
	if constexpr (std::is_same_v<T, int32_t>) {
		if (read < std::numeric_limits<int32_t>::min() || read > std::numeric_limits<int32_t>::max())
			throw attribute_too_large();
	}
	return T(read);
}

} // namespace

template <class T>
T TraceFieldList::numberOf(std::string_view name, bool permissive) const {
	std::string value = valueOf(name);
	try {
		return parseNumber<T>(value, permissive);
	} catch (Error& e) {
		TraceEvent ev(SevWarn, "ErrorParsingNumericTraceEventField");
		ev.error(e);
		std::string type;
		if (findValue("Type", type)) ev.detail("Event", type);
		ev.detail("FieldName", name).detail("FieldValue", value);
		throw;
	}
}

template <class T>
bool TraceFieldList::findNumber(std::string_view name, T& out, bool permissive) const {
	try {
		out = parseNumber<T>(valueOf(name), permissive);
		return true;
	} catch (Error&) {
		return false;
	}
}

bool TraceFieldList::findInt32(std::string_view name, int32_t& out, bool permissive) const {
	return findNumber(name, out, permissive);
}
bool TraceFieldList::findInt64(std::string_view name, int64_t& out, bool permissive) const {
	return findNumber(name, out, permissive);
}
bool TraceFieldList::findUint64(std::string_view name, uint64_t& out, bool permissive) const {
	return findNumber(name, out, permissive);
}
bool TraceFieldList::findDouble(std::string_view name, double& out, bool permissive) const {
	return findNumber(name, out, permissive);
}
int32_t TraceFieldList::int32Of(std::string_view name, bool permissive) const {
	return numberOf<int32_t>(name, permissive);
}
int64_t TraceFieldList::int64Of(std::string_view name, bool permissive) const {
	return numberOf<int64_t>(name, permissive);
}
uint64_t TraceFieldList::uint64Of(std::string_view name, bool permissive) const {
	return numberOf<uint64_t>(name, permissive);
}
double TraceFieldList::doubleOf(std::string_view name, bool permissive) const {
	return numberOf<double>(name, permissive);
}

std::string formatTraceFields(const TraceFieldList& fields) {
	std::string text;
	for (const auto& [name, value] : fields) {
		if (!text.empty()) text += ", ";
		text += '"' + name + "\"=\"" + value + '"';
	}
	return text;
}

namespace {

bool isUpperOrUnderscore(char c) {
	return c == '_' || (c >= 'A' && c <= 'Z');
}

bool validFieldName(const std::string& name) {
	return !name.empty() && isUpperOrUnderscore(name[0]) && name.find('_') == std::string::npos;
}

bool validTypeValue(const std::string& type) {
	if (type.empty() || !isUpperOrUnderscore(type[0])) return false;
	if (type[0] == '_') return true;
	for (size_t i = 0; i < type.size(); ++i) {
		if (type[i] == '_' && (i + 1 == type.size() || !(type[i + 1] >= 'A' && type[i + 1] <= 'Z'))) return false;
	}
	return true;
}

} // namespace

void TraceFieldList::checkFormat() const {
	if (!g_network || !g_network->isSimulated()) return;
	for (const auto& [name, value] : pairs) {
		if (!validFieldName(name))
			std::fprintf(stderr, "Trace event detail name `%s' is invalid in:\n\t%s\n", name.c_str(),
			             formatTraceFields(*this).c_str());
		if (name == "Type" && !validTypeValue(value))
			std::fprintf(stderr, "Trace event detail Type `%s' is invalid\n", value.c_str());
	}
}
