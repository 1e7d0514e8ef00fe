// StorageServerInterface: the client's handle on one storage server: its locality, unique id,
// optional testing-server pair id, readiness flag and 26 request streams. Only the first stream's
// endpoint travels; a reader re-creates stream k at that endpoint's k-th neighbour
// (Endpoint::getAdjustedEndpoint), by the stream index table below, which differs from the member order
// (getMappedKeyValues is fourth among the members but has index 14). A serving process registers
// its streams under exactly those tokens with initEndpoints().
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "flow/actor/DeterministicRandom.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSaver.h"
#include "flow/serialize/serialize.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/UID.h"
#include "qvnrpc/replication/LocalityData.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/AddressWireForm.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnclient/interfaces/StorageMetricsMessages.h"
#include "qvnclient/interfaces/StorageReadMessages.h"
#include "qvnclient/interfaces/StorageStreamRequests.h"
#include "qvnclient/types/KeyValueStoreType.h"
#include "qvnclient/types/NetworkAddressBinaryForm.h"

// The object form of a stream inside an interface: a table whose one field is the endpoint.
struct StreamEndpointTable {
	Endpoint endpoint;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, endpoint);
	}
};

struct StorageServerInterface {
	static constexpr FileIdentifier file_identifier = 15302073;

	// Layouts by protocol version (flag bits masked off).
	static constexpr uint64_t smallEndpointsVersion = 0x0E7A00B063010000ULL;    // only getValue travels
	static constexpr uint64_t tssVersion = 0x0E7A00B070010001ULL;               // + tssId
	static constexpr uint64_t acceptingRequestsVersion = 0x0E7A00B071010000ULL; // + acceptingRequests
	static constexpr uint64_t watchValueVersion = 0x0E7A00A200090000ULL;        // old layout's watch stream
	static constexpr int streamCount = 26;

	LocalityData locality;
	UID uniqueId;
	Optional<UID> tssId;

	RequestStream<GetValueRequest, true> getValue;
	RequestStream<GetKeyRequest, true> getKey;
	RequestStream<GetKeyValuesRequest, true> getKeyValues;
	RequestStream<GetMappedKeyValuesRequest, true> getMappedKeyValues;
	RequestStream<GetShardStateRequest> getShardState;
	RequestStream<WaitMetricsRequest, true> waitMetrics;
	RequestStream<SplitMetricsRequest> splitMetrics;
	RequestStream<GetStorageMetricsRequest> getStorageMetrics;
	RequestStream<ReplyPromise<Void>> waitFailure;
	RequestStream<StorageQueuingMetricsRequest> storageQueuingMetrics;
	RequestStream<ReplyPromise<KeyValueStoreType>> keyValueStoreType;
	RequestStream<WatchValueRequest, true> watchValue;
	RequestStream<ReadHotSubRangeRequest> getReadHotRanges;
	RequestStream<SplitRangeRequest> getRangeSplitPoints;
	RequestStream<GetKeyValuesStreamRequest, true> getKeyValuesStream;
	RequestStream<ChangeFeedStreamRequest> changeFeedStream;
	RequestStream<OverlappingChangeFeedsRequest> overlappingChangeFeeds;
	RequestStream<ChangeFeedPopRequest> changeFeedPop;
	RequestStream<ChangeFeedVersionUpdateRequest> changeFeedVersionUpdate;
	RequestStream<GetCheckpointRequest> getCheckpoint;
	RequestStream<FetchCheckpointRequest> fetchCheckpoint;
	RequestStream<FetchCheckpointKeyValuesRequest> fetchCheckpointKeyValues;
	RequestStream<UpdateCommitCostRequest> updateCommitCost;
	RequestStream<AuditStorageRequest> auditStorage;
	RequestStream<GetHotShardsRequest> getHotShards;
	RequestStream<GetStorageCheckSumRequest> getStorageCheckSum;

	bool acceptingRequests = false;

	// Fresh local streams, none registered yet, and a random id.
	StorageServerInterface() : uniqueId(deterministicRandom()->randomUID()) {}
	explicit StorageServerInterface(UID id) : uniqueId(id) {}

	UID id() const { return uniqueId; }
	bool isTss() const { return tssId.present(); }
	bool isAcceptingRequests() const { return acceptingRequests; }
	// The primary address of the getValue stream's endpoint.
	NetworkAddress address() const { return getValue.getEndpoint().getPrimaryAddress(); }

	// Calls f(index, stream) for every stream, in index order.
	template <class F>
	void forEachStreamByIndex(F&& f) {
		f(0, getValue);
		f(1, getKey);
		f(2, getKeyValues);
		f(3, getShardState);
		f(4, waitMetrics);
		f(5, splitMetrics);
		f(6, getStorageMetrics);
		f(7, waitFailure);
		f(8, storageQueuingMetrics);
		f(9, keyValueStoreType);
		f(10, watchValue);
		f(11, getReadHotRanges);
		f(12, getRangeSplitPoints);
		f(13, getKeyValuesStream);
		f(14, getMappedKeyValues);
		f(15, changeFeedStream);
		f(16, overlappingChangeFeeds);
		f(17, changeFeedPop);
		f(18, changeFeedVersionUpdate);
		f(19, getCheckpoint);
		f(20, fetchCheckpoint);
		f(21, fetchCheckpointKeyValues);
		f(22, updateCommitCost);
		f(23, auditStorage);
		f(24, getHotShards);
		f(25, getStorageCheckSum);
	}

	// Serving side: registers this process's 26 streams in index order, in adjacent slots, so that
	// stream k answers at getValue's endpoint's k-th neighbour. None may be registered yet.
	void initEndpoints();

	// The object form; the layout follows the archive's protocol version, and a reader re-creates
	// streams 1 to 25 from getValue's endpoint. Layouts older than smallEndpointsVersion (every
	// stream with its own endpoint) exist only in stored values of the binary form.
	template <class Ar>
	void serialize(Ar& ar) {
		const uint64_t v = layoutVersion(ar.protocolVersion());
		if (v < smallEndpointsVersion) refuseOldObjectLayout(v);
		StreamEndpointTable first;
		if constexpr (!Ar::isDeserializing && !std::is_same_v<Ar, flat_buffers_detail::VTableCollector>)
			first.endpoint = wireEndpoint();
		if (v >= acceptingRequestsVersion)
			serializer(ar, uniqueId, locality, first, tssId, acceptingRequests);
		else if (v >= tssVersion)
			serializer(ar, uniqueId, locality, first, tssId);
		else
			serializer(ar, uniqueId, locality, first);
		if constexpr (Ar::isDeserializing) adoptFirstEndpoint(first.endpoint);
	}

	// For the binary form's reader: installs getValue from a received endpoint (a zero token gives
	// a fresh local stream) and re-creates the other streams from it.
	void adoptFirstEndpoint(const Endpoint& endpoint);
	// getValue's endpoint, registering it first; it must have an address to hand out.
	Endpoint wireEndpoint() const;

	// The version that picks the layout: an archive without a valid version (an unversioned
	// writer) uses this build's.
	static uint64_t layoutVersion(ProtocolVersion version) {
		return version.isValid() ? version.plainVersion() : currentProtocolVersionValue.plainVersion();
	}

private:
	[[noreturn]] static void refuseOldObjectLayout(uint64_t version);
};

// The binary form of stored server-list values: the layouts of the object form in their binary
// encodings, and below smallEndpointsVersion the old layout, in which streams 0 to 9 (and from
// watchValueVersion stream 10) carry their own endpoints and the rest stay fresh local streams.
template <>
struct BinaryForm<StorageServerInterface> {
	template <class Ar>
	static void save(Ar& ar, const StorageServerInterface& ssi) {
		const uint64_t v = StorageServerInterface::layoutVersion(ar.protocolVersion());
		ASSERT(v >= StorageServerInterface::smallEndpointsVersion);
		Endpoint first = ssi.wireEndpoint();
		binarySave(ar, ssi.uniqueId);
		binarySave(ar, ssi.locality);
		binarySave(ar, first);
		if (v >= StorageServerInterface::tssVersion) binarySave(ar, ssi.tssId);
		if (v >= StorageServerInterface::acceptingRequestsVersion) binarySave(ar, ssi.acceptingRequests);
	}
	template <class Ar>
	static void load(Ar& ar, StorageServerInterface& ssi) {
		const uint64_t v = StorageServerInterface::layoutVersion(ar.protocolVersion());
		binaryLoad(ar, ssi.uniqueId);
		binaryLoad(ar, ssi.locality);
		if (v < StorageServerInterface::smallEndpointsVersion) {
			const int carried = v >= StorageServerInterface::watchValueVersion ? 11 : 10;
			ssi.forEachStreamByIndex([&](int index, auto& stream) {
				if (index >= carried) return;
				Endpoint endpoint;
				binaryLoad(ar, endpoint);
				endpoint.choosePrimaryAddress();
				stream = std::remove_reference_t<decltype(stream)>(endpoint);
			});
			return;
		}
		Endpoint first;
		binaryLoad(ar, first);
		if (v >= StorageServerInterface::tssVersion) binaryLoad(ar, ssi.tssId);
		if (v >= StorageServerInterface::acceptingRequestsVersion) binaryLoad(ar, ssi.acceptingRequests);
		ssi.adoptFirstEndpoint(first);
	}
};

// The (id, interface) list of the key-location reply: each element a table of the inline id and
// the interface's table.
struct StorageServerInterfaceEntry {
	UID id;
	StorageServerInterface server;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, id, server);
	}
};
