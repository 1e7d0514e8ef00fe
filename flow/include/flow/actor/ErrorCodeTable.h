// ErrorCodeTable: the process-wide map from error code to (name, description), built once from
// the rows of ErrorCodes.h on first use and read-only afterwards.
#pragma once

#include <map>
#include <cstddef>

class ErrorCodeTable {
public:
	struct Entry {
		const char* name;
		const char* description;
	};

	// Enters one row, replacing any row already stored under the code.
	void addCode(int code, const char* name, const char* description);
	// The row of a code, or null when the table has none.
	const Entry* find(int code) const;
	size_t size() const { return rows.size(); }
	auto begin() const { return rows.begin(); }
	auto end() const { return rows.end(); }

private:
	std::map<int, Entry> rows;
};

// Built on first call (safe when several threads arrive at once).
const ErrorCodeTable& errorCodeTable();
