// Text form of server exclusions, stored in the exclusion keys.
#include "qvnclient/types/AddressExclusion.h"

#include "flow/trace/Trace.h"

std::string AddressExclusion::toString() const {
	return anyPort() ? ip.toString() : formatIpPort(ip, uint16_t(port));
}

AddressExclusion AddressExclusion::parse(StringRef text) {
	const std::string s = text.toString();
	if (Optional<IPAddress> ip = IPAddress::parse(s); ip.present()) return AddressExclusion(ip.get());
	const Optional<NetworkAddress> address = NetworkAddress::parseOptional(s);
	if (!address.present()) {
		TraceEvent(SevWarnAlways, "AddressExclusionParseError").detail("String", text);
		return AddressExclusion();
	}
	if (address.get().isTLS()) {
		TraceEvent(SevWarnAlways, "AddressExclusionParseError")
		    .detail("String", text)
		    .detail("Description", "Address inclusion string should not include `:tls' suffix.");
		return AddressExclusion();
	}
	return AddressExclusion(address.get().ip, address.get().port);
}
