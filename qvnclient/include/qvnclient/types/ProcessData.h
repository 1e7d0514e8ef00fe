// ProcessData: one worker's registration as the worker list stores it and the management
// operations return it: its locality, its process class and its address.
#pragma once

#include "flow/net/NetworkAddress.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/types/NetworkAddressBinaryForm.h"
#include "qvnclient/types/ProcessClass.h"
#include "qvnrpc/replication/LocalityData.h"

struct ProcessData {
	LocalityData locality;
	ProcessClass processClass;
	NetworkAddress address;

	ProcessData() = default;
	ProcessData(LocalityData locality, ProcessClass processClass, NetworkAddress address)
	    : locality(std::move(locality)), processClass(processClass), address(address) {}

	bool operator==(const ProcessData& other) const {
		return locality == other.locality && processClass == other.processClass && address == other.address;
	}

	// Only the binary form exists: locality, class, address, each laid out by the archive's version.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, locality, processClass, address);
	}
};
