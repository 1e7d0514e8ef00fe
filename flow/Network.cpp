// The process's network pointer and the numbered globals every network carries.
#include "flow/Network.h"

#include "flow/Assert.h"

INetwork* g_network = nullptr;

void* INetwork::getGlobal(int id) const {
	return unsigned(id) < globals.size() ? globals[id] : nullptr;
}

void INetwork::setGlobal(int id, void* value) {
	ASSERT(unsigned(id) < globals.size());
	globals[id] = value;
}
