// ClientWorkerInterface: a worker process's three request streams for clients (reboot, profiler,
// failure injection) with their messages, and GetClientWorkersRequest, with which the cluster
// controller is asked for the workers' interfaces. A worker is named by the address of its reboot
// stream. Stored in special-key values in the versioned binary form: with the object-form flag the
// interface in object form, otherwise its three endpoints in binary form.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/Optional.h"
#include "flow/util/Void.h"
#include "qvnclient/types/NetworkAddressBinaryForm.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

// No reply: the worker acts on it, or the request is lost, and nobody waits.
struct RebootRequest {
	static constexpr FileIdentifier file_identifier = 11913957;

	bool firstFlag = false;
	bool check = false;
	int32_t duration = 0;

	RebootRequest() = default;
	RebootRequest(bool firstFlag, bool check, int32_t duration)
	    : firstFlag(firstFlag), check(check), duration(duration) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, firstFlag, check, duration);
	}
};

struct ProfilerRequest {
	static constexpr FileIdentifier file_identifier = 15437862;

	ReplyPromise<Void> reply;
	uint8_t firstCode = 0;
	uint8_t secondCode = 0;
	int32_t number = 0;
	Standalone<StringRef> text;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply, firstCode, secondCode, number, text);
	}
};

struct TripleSetting {
	double first = 0;
	double second = 0;
	double third = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, first, second, third);
	}
};

struct SingleSetting {
	int64_t value = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value);
	}
};

struct SetFailureInjection {
	static constexpr FileIdentifier file_identifier = 15439864;

	ReplyPromise<Void> reply;
	Optional<TripleSetting> firstSetting;
	Optional<SingleSetting> secondSetting;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply, firstSetting, secondSetting);
	}
};

struct ClientWorkerInterface {
	static constexpr FileIdentifier file_identifier = 12418152;

	RequestStream<RebootRequest> reboot;
	RequestStream<ProfilerRequest> profiler;
	RequestStream<SetFailureInjection> setFailureInjection;

	// The worker's name: the primary address of its reboot stream (registered first when local).
	NetworkAddress address() const { return reboot.getEndpoint().getPrimaryAddress(); }

	// The versioned binary form at this process's protocol version (three endpoints).
	Value toValue() const;
	// Either versioned form; throws incompatible_protocol_version for a version out of range.
	static ClientWorkerInterface fromValue(StringRef value);

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reboot, profiler, setFailureInjection);
	}
};

struct GetClientWorkersRequest {
	static constexpr FileIdentifier file_identifier = 10771791;

	ReplyPromise<std::vector<ClientWorkerInterface>> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};
