// The commit proxy's remaining messages (rejoin, transaction state, snapshot, exclusion check,
// data-distribution metrics, idempotency expiry, tenant ids, blob-granule locations): each
// round-trips through its object form, keeps its slot order, and reads an empty table as zeros.
#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/interfaces/DataDistributionMetrics.h"
#include "qvnclient/interfaces/SnapshotAndExclusion.h"
#include "qvnclient/interfaces/StorageServerRejoin.h"
#include "qvnclient/interfaces/TenantIdAndBlobGranules.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/ObjectWalker.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

// A message of type T whose table has no fields: what an older or sparser writer may send.
template <class T>
struct EmptyMessage {
	static constexpr FileIdentifier file_identifier = T::file_identifier;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

template <class T>
T readEmpty() {
	return readMessage<T>(writeMessage(EmptyMessage<T>()));
}

template <class T>
Standalone<StringRef> writeReply(const T& reply) {
	return writeMessage(ErrorOr<EnsureTable<T>>(EnsureTable<T>(reply)));
}

template <class T>
T readReply(const Standalone<StringRef>& message) {
	return readMessage<ErrorOr<EnsureTable<T>>>(message).get().asUnderlyingType();
}

} // namespace

TEST_CASE("/qvnclient/interfaces/CommitProxyMessages/rejoinAndTxnState") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	GetStorageServerRejoinInfoReply reply;
	reply.number = 5;
	reply.tag = Tag(1, 2);
	reply.flag = true;
	reply.tagList.push_back({ 7, Tag(0, 3) });
	reply.kind = 4;
	const Standalone<StringRef> message = writeReply(reply);
	ASSERT_EQ(WireTable::fileIdentifier(message), 43023657u);
	const WireTable t = WireTable::root(message).table(1);
	ASSERT_EQ(t.scalar<uint32_t>(1), 0x00010002u); // 02 00 01 00
	ASSERT(!t.has(2) || t.scalar<uint8_t>(2) == 0);
	ASSERT_EQ(t.table(6).scalar<uint32_t>(0), 4u);
	const auto back = readReply<GetStorageServerRejoinInfoReply>(message);
	ASSERT(back.tag == Tag(1, 2) && !back.optionalTag.present() && back.flag && back.kind == 4);
	ASSERT(back.tagList == reply.tagList);

	GetStorageServerRejoinInfoRequest rejoin;
	rejoin.id = UID(3, 4);
	rejoin.optionalData = Standalone<StringRef>("d"_sr);
	const auto rejoinBack = readMessage<GetStorageServerRejoinInfoRequest>(writeMessage(rejoin));
	ASSERT(rejoinBack.id == UID(3, 4) && rejoinBack.optionalData.get() == "d"_sr);

	Standalone<StringRef> txnMessage;
	{
		TxnStateRequest txn;
		txn.data.push_back(txn.arena, KeyValueRef("k"_sr, "v"_sr));
		txn.number = 9;
		txn.endpoints.push_back(Endpoint(NetworkAddressList(), UID(5, 6)));
		txnMessage = writeMessage(txn);
	}
	const TxnStateRequest txnBack = readMessage<TxnStateRequest>(txnMessage);
	txnMessage = Standalone<StringRef>();
	ASSERT(txnBack.data[0].key == "k"_sr && txnBack.data[0].value == "v"_sr);
	ASSERT(txnBack.number == 9 && txnBack.endpoints[0].token == UID(5, 6));

	// Empty tables: zeros, and the tag of an absent Tag field is the invalid one.
	ASSERT(readEmpty<GetStorageServerRejoinInfoRequest>().id == UID());
	ASSERT_EQ(readEmpty<TxnStateRequest>().number, 0);
	ASSERT(readReply<GetStorageServerRejoinInfoReply>(writeMessage(
	           ErrorOr<EnsureTable<EmptyMessage<GetStorageServerRejoinInfoReply>>>(EmptyMessage<GetStorageServerRejoinInfoReply>())))
	           .tag == Tag());
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitProxyMessages/snapshotAndExclusion") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	const ProxySnapRequest snap("snap cmd"_sr, UID(8, 9));
	const Standalone<StringRef> snapMessage = writeMessage(snap);
	const WireTable s = WireTable::root(snapMessage).table(0);
	ASSERT_EQ(s.bytes(0), "snap cmd");
	ASSERT_EQ(s.scalar<uint64_t>(1), 8u);
	ASSERT_EQ(s.scalar<uint8_t>(3), 1);
	ASSERT_EQ(s.target<uint64_t>(4), 8u);
	const ProxySnapRequest snapBack = readMessage<ProxySnapRequest>(snapMessage);
	ASSERT(snapBack.snapCmd == "snap cmd"_sr && snapBack.optionalUID.get() == UID(8, 9));

	IPAddress::IPv6Bytes v6{};
	v6[15] = 1;
	ExclusionSafetyCheckRequest check({ AddressExclusion(IPAddress(0x0A000001)), AddressExclusion(IPAddress(0x0A000002), 4500),
	                                    AddressExclusion(IPAddress(v6), 1) });
	const Standalone<StringRef> checkMessage = writeMessage(check);
	const WireTable c = WireTable::root(checkMessage).table(0);
	ASSERT_EQ(c.count(0), 3u);
	ASSERT_EQ(c.element(0, 1).scalar<int32_t>(1), 4500);
	ASSERT_EQ(c.element(0, 0).table(0).scalar<uint8_t>(0), 1);
	ASSERT_EQ(c.element(0, 2).table(0).scalar<uint8_t>(0), 2);
	ASSERT(readMessage<ExclusionSafetyCheckRequest>(checkMessage).exclusions == check.exclusions);
	ASSERT(readEmpty<ExclusionSafetyCheckRequest>().exclusions.empty());

	const Standalone<StringRef> verdict = writeReply(ExclusionSafetyCheckReply{ true });
	ASSERT_EQ(WireTable::fileIdentifier(verdict), 0x0200000Bu);
	ASSERT(readReply<ExclusionSafetyCheckReply>(verdict).safe);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitProxyMessages/metricsAndExpiry") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	GetDDMetricsReply metrics;
	metrics.metrics.pushBackCopy(metrics.metrics.arena(), DDMetricsRef(5, 7, "b"_sr));
	const Standalone<StringRef> message = writeReply(metrics);
	const WireTable record = WireTable::root(message).table(1).element(0, 0);
	ASSERT_EQ(record.scalar<int64_t>(0), 5);
	ASSERT_EQ(record.bytes(1), "b");
	ASSERT_EQ(record.scalar<int64_t>(2), 7);
	ASSERT(readReply<GetDDMetricsReply>(message).metrics[0] == DDMetricsRef(5, 7, "b"_sr));
	const GetDDMetricsRequest emptyRequest = readEmpty<GetDDMetricsRequest>();
	ASSERT(emptyRequest.keys.begin.empty() && emptyRequest.keys.end.empty() && emptyRequest.shardLimit == 0);

	// Absent commit version reads 0; an unauthorised expiry is dropped without a trace, a trusted
	// one is queued.
	ASSERT_EQ(readEmpty<ExpireIdempotencyIdRequest>().commitVersion, 0);
	RequestStream<ExpireIdempotencyIdRequest, true> expiries;
	FutureStream<ExpireIdempotencyIdRequest> received = expiries.getFuture();
	NetworkMessageReceiver* queue = FlowTransport::transport().state().endpoints.get(expiries.getEndpoint().token);
	const Standalone<StringRef> expiry = writeMessage(ExpireIdempotencyIdRequest(12, 3, TenantInfo()));
	for (const bool trusted : { false, true }) {
		TraceEventCapture capture;
		deliverFromSelf(queue, expiry, trusted);
		ASSERT_EQ(received.isReady(), trusted);
		ASSERT(capture.eventsOfType("UnauthorizedAccessPrevented").empty());
	}
	const ExpireIdempotencyIdRequest queued = co_await received;
	ASSERT(queued.commitVersion == 12 && queued.batchIndexHighOrderByte == 3);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/CommitProxyMessages/tenantIdAndBlobGranules") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	const Standalone<StringRef> tenantMessage = writeMessage(GetTenantIdRequest(Standalone<StringRef>("tn"_sr)));
	const WireTable t = WireTable::root(tenantMessage).table(0);
	ASSERT(t.has(0));
	ASSERT_EQ(t.bytes(1), "tn");
	ASSERT_EQ(t.scalar<int64_t>(2), -2);
	ASSERT_EQ(readReply<GetTenantIdReply>(writeReply(GetTenantIdReply{ 7 })).tenantId, 7);
	ASSERT_EQ(readEmpty<GetTenantIdRequest>().minVersion, 0);

	GetBlobGranuleLocationsRequest request;
	request.begin = "a"_sr;
	const Standalone<StringRef> requestMessage = writeMessage(request);
	const WireTable r = WireTable::root(requestMessage).table(0);
	ASSERT(!r.has(1) || r.scalar<uint8_t>(1) == 0);
	ASSERT_EQ(r.vtable().size(), size_t(2 + 10));
	request.end = "z"_sr;
	const GetBlobGranuleLocationsRequest back = readMessage<GetBlobGranuleLocationsRequest>(writeMessage(request));
	ASSERT(back.end.get() == "z"_sr && back.minVersion == latestVersion);

	GetBlobGranuleLocationsReply reply;
	reply.results = { { KeyRangeRef("a"_sr, "b"_sr), UID(1, 1) }, { KeyRangeRef("b"_sr, "c"_sr), UID(2, 2) } };
	BlobWorkerInterface worker;
	worker.interfaceId = UID(1, 1);
	reply.workerInterfaces.push_back(worker);
	reply.more = true;
	const auto replyBack = readReply<GetBlobGranuleLocationsReply>(writeReply(reply));
	ASSERT_EQ(replyBack.results.size(), size_t(2));
	ASSERT(replyBack.results[1].first == KeyRangeRef("b"_sr, "c"_sr) && replyBack.results[1].second == UID(2, 2));
	ASSERT(replyBack.workerInterfaces[0].id() == UID(1, 1) && replyBack.more);
	ASSERT(replyBack.workerInterfaces[0].waitFailure.getEndpoint().token == worker.waitFailure.getEndpoint().token);
	co_return Void();
}
