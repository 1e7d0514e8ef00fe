// The strict JSON reader of status texts.
#include "qvnclient/status/StatusObject.h"

#include <cstdio>

#include "flow/actor/Error.h"
#include "flow/net/Network.h"

namespace {

bool simulated() {
	return g_network && g_network->isSimulated();
}

} // namespace

StatusObject readJSONStrict(const std::string& text, bool allowComments) {
	try {
		return StatusObject::parse(text, nullptr, true, allowComments);
	} catch (const nlohmann::json::parse_error& e) {
		// The strict parser reports a whole value followed by more text as a missing end of input.
		const std::string what = e.what();
		if (what.find("; expected end of input") != std::string::npos) {
			if (simulated()) {
				const size_t at = e.byte > 0 ? e.byte - 1 : 0;
				std::printf("EXPECTED EOF: %s\n^^^\n%s\n", text.substr(0, at).c_str(), text.substr(at).c_str());
			}
			throw json_eof_expected();
		}
		if (simulated()) std::printf("MALFORMED: %s\n", text.c_str());
		throw json_malformed();
	}
}

StatusObject readJSONObjectStrict(const std::string& text, bool allowComments) {
	StatusObject value = readJSONStrict(text, allowComments);
	if (!value.is_object()) throw json_malformed();
	return value;
}
