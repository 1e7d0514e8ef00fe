// Builds the error-code table from the rows of ErrorCodes.h.
#include "flow/actor/ErrorCodeTable.h"

void ErrorCodeTable::addCode(int code, const char* name, const char* description) {
	rows[code] = Entry{name, description};
}

const ErrorCodeTable::Entry* ErrorCodeTable::find(int code) const {
	auto it = rows.lower_bound(code);
	return it != rows.end() && it->first == code ? &it->second : nullptr;
}

static ErrorCodeTable buildErrorCodeTable() {
	ErrorCodeTable table;
#define ERROR_CODE(name, number, description) table.addCode(number, #name, description);
#include "flow/actor/ErrorCodes.h"
	return table;
}

const ErrorCodeTable& errorCodeTable() {
	static const ErrorCodeTable table = buildErrorCodeTable();
	return table;
}
