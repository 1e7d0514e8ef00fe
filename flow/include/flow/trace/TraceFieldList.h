// TraceFieldList: the finished content of one trace event, its (name, value) pairs in the order
// they were added, with a running byte count. Events build one; the trace log annotates and
// buffers copies; the formatters and the latest-event store read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TraceFieldList {
public:
	using Pair = std::pair<std::string, std::string>;

	void append(std::string name, std::string value) {
		byteTotal += name.size() + value.size();
		pairs.emplace_back(std::move(name), std::move(value));
	}
	int pairCount() const { return int(pairs.size()); }
	int size() const { return pairCount(); }
	size_t byteCount() const { return byteTotal; }
	auto begin() const { return pairs.begin(); }
	auto end() const { return pairs.end(); }
	bool isAnnotated() const { return annotated; }
	void markAnnotated() { annotated = true; }

	const Pair& operator[](int index) const;
	// For in-place change of a placeholder value; the byte count is left as it was.
	Pair& pairAt(int index) { return pairs.at(index); }

	// The value of the first pair with this name.
	bool findValue(std::string_view name, std::string& out) const;
	// As findValue, but a missing name traces "TraceEventFieldNotFound" and throws
	// AttributeNotFoundError.
	std::string valueOf(std::string_view name) const;

	bool findInt32(std::string_view name, int32_t& out, bool permissive = false) const;
	bool findInt64(std::string_view name, int64_t& out, bool permissive = false) const;
	bool findUint64(std::string_view name, uint64_t& out, bool permissive = false) const;
	bool findDouble(std::string_view name, double& out, bool permissive = false) const;
	int32_t int32Of(std::string_view name, bool permissive = false) const;
	int64_t int64Of(std::string_view name, bool permissive = false) const;
	uint64_t uint64Of(std::string_view name, bool permissive = false) const;
	double doubleOf(std::string_view name, bool permissive = false) const;

	// Under simulation, warns on standard error about badly formed names and types.
	void checkFormat() const;

private:
	template <class T>
	T numberOf(std::string_view name, bool permissive) const;
	template <class T>
	bool findNumber(std::string_view name, T& out, bool permissive) const;

	std::vector<Pair> pairs;
	size_t byteTotal = 0;
	bool annotated = false;
};

// The pairs as "name"="value" joined by ", ".
std::string formatTraceFields(const TraceFieldList& fields);
