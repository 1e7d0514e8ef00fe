// The hash of an address, over the fields its equality compares.
#include "qvnrpc/rpc/NetworkAddressHash.h"

#include <functional>
#include <string_view>

size_t NetworkAddressHash::operator()(const NetworkAddress& address) const {
	size_t h;
	if (address.ip.isV6()) {
		const auto& bytes = address.ip.toV6();
		h = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
	} else {
		h = std::hash<uint32_t>()(address.ip.toV4());
	}
	const size_t portAndFlags = (size_t(address.port) << 16) | address.flags;
	return (h * 0x9E3779B97F4A7C15ULL) ^ portAndFlags;
}
