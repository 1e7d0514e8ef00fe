// The test cluster's data: every key with its history of values by commit version, so reads at
// any version inside the read window see exactly what was committed up to it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "flow/util/Optional.h"
#include "qvnclient/types/Version.h"

namespace testcluster {

struct Row {
	std::string key;
	std::string value;
};

class VersionedStore {
public:
	Optional<std::string> get(std::string_view key, Version version) const;
	void set(std::string_view key, std::string_view value, Version version);
	void clear(std::string_view begin, std::string_view end, Version version);

	// Rows of [begin, end) visible at `version`, ascending (descending when `reverse`), at most
	// `limit` rows and about `limitBytes` bytes (the row that crosses it is kept). `more` tells
	// whether a limit cut rows.
	std::vector<Row> range(std::string_view begin, std::string_view end, Version version, int limit,
	                       int64_t limitBytes, bool reverse, bool* more) const;

	// The first visible key at or after (after, when not `inclusive`) `from` and before `end`.
	Optional<std::string> nextKey(std::string_view from, bool inclusive, std::string_view end, Version version) const;
	// The last visible key at or before (before, when not `inclusive`) `from` and at or after `begin`.
	Optional<std::string> previousKey(std::string_view from, bool inclusive, std::string_view begin,
	                                  Version version) const;

	// Drops history no read can reach any more: versions below `oldest` except each key's last one.
	void forgetBefore(Version oldest);

private:
	struct Entry {
		Version version;
		Optional<std::string> value; // absent: cleared
	};
	using History = std::vector<Entry>; // ascending versions
	static const Entry* visible(const History& history, Version version);

	std::map<std::string, History, std::less<>> keys;
};

} // namespace testcluster
