// FailureMonitoringRequest and FailureMonitoringReply: the messages of the cluster controller's
// failureMonitoring stream. The system neither sends nor answers them; they exist because the
// controller's interface is read whole, so only their wire form is fixed here and the meaning of
// their numbers is the controller's.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/Optional.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/AddressWireForm.h"

// A flag in a table of its own. A missing table reads true, a table without its field false.
struct StatusFlag {
	bool flag = true;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, flag);
	}
};

struct AddressStatus {
	NetworkAddressList addressList;
	StatusFlag addressFlag;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, addressList, addressFlag);
	}
};

struct FailureMonitoringReply {
	static constexpr FileIdentifier file_identifier = 6820325;

	std::vector<AddressStatus> entries;
	int64_t versionNumber = 0;
	bool summaryFlag = false;
	int32_t firstNumber = 0;
	int32_t secondNumber = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, entries, versionNumber, summaryFlag, firstNumber, secondNumber);
	}
};

struct FailureMonitoringRequest {
	static constexpr FileIdentifier file_identifier = 5867851;

	Optional<StatusFlag> optionalStatus;
	int64_t versionNumber = 0;
	NetworkAddressList addressList;
	ReplyPromise<FailureMonitoringReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, optionalStatus, versionNumber, addressList, reply);
	}
};
