// The text form of a mismatch event kept for the database.
#include "qvnrpc/loadbalance/TSSComparisonActor.h"

std::string traceFieldsText(const TraceFieldList& fields) {
	std::string text;
	for (const auto& [name, value] : fields) {
		if (!text.empty()) text += ", ";
		text += "\"" + name + "\"=\"" + value + "\"";
	}
	return text;
}
