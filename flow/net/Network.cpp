// The process's network pointer and the numbered globals every network carries.
#include "flow/net/Network.h"

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/platform/SystemStats.h"

INetwork* g_network = nullptr;

void* INetwork::getGlobal(int id) const {
	return unsigned(id) < globals.size() ? globals[id] : nullptr;
}

void INetwork::setGlobal(int id, void* value) {
	ASSERT(unsigned(id) < globals.size());
	globals[id] = value;
}

void INetwork::initTLS(ETLSInitState) {}

TLSConfig& INetwork::getTLSConfig() {
	throw unsupported_operation();
}

void INetwork::getDiskBytes(const std::string& directory, int64_t& free, int64_t& total) {
	::getDiskBytes(directory, free, total);
}

bool INetwork::hostOwnsAddress(const NetworkAddress&) {
	throw unsupported_operation();
}
