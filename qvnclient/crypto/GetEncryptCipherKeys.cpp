// The non-template part of the cipher-key fetches.
#include "qvnclient/crypto/GetEncryptCipherKeys.h"

#include <cstdlib>

namespace encrypt_key_fetch {

std::unordered_set<int64_t> simulatedDropDomains() {
	std::unordered_set<int64_t> domains;
	const std::string& text = CLIENT_KNOBS->SIMULATION_EKP_TENANT_IDS_TO_DROP;
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = text.find(',', start);
		if (end == std::string::npos) end = text.size();
		domains.insert(std::strtoll(text.substr(start, end - start).c_str(), nullptr, 10));
		start = end + 1;
	}
	return domains;
}

} // namespace encrypt_key_fetch
