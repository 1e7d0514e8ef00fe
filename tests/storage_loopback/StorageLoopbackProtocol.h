// The well-known streams of the storage loopback test's server process: one that hands out the
// storage server interface it hosts, and one that answers how many refused point reads it traced.
#pragma once

#include <cstdint>

#include "flow/serialize/FileIdentifier.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnclient/interfaces/StorageServerInterface.h"

enum StorageLoopbackEndpoints : uint32_t {
	WLTOKEN_STORAGE_INTERFACE = WLTOKEN_FIRST_AVAILABLE,
	WLTOKEN_STORAGE_REFUSALS,
};

struct StorageInterfaceRequest {
	static constexpr FileIdentifier file_identifier = 0x535301;
	ReplyPromise<StorageServerInterface> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

struct RefusalCountRequest {
	static constexpr FileIdentifier file_identifier = 0x535302;
	ReplyPromise<int32_t> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

// What the fake server answers.
inline constexpr int64_t fakeStorageBytes = 4096;
