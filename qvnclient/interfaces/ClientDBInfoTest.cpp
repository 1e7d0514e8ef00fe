// The client database information on the wire: its table's shape and field order, every member
// through a round trip (the first commit proxy never travels), what absent slots and unknown tags
// read as, the cached form's bytes against the plain writer's, and both reply types answered
// through their senders and receivers; the coordinators' open-database request's wire order.
#include "qvnclient/interfaces/ClientDBInfo.h"

#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnclient/interfaces/OpenDatabaseRequest.h"
#include "support/LocalAddressScope.h"
#include "support/ObjectWalker.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

using InfoReply = ErrorOr<EnsureTable<ClientDBInfo>>;

const NetworkAddress localAddress(IPAddress(0x7F000001), 1);
// A private address: remote streams bound to it count no peer reference and connect nowhere.
const NetworkAddress proxyAddress(IPAddress(0x7F000001), 4500, false);

template <class Stream>
Stream remoteStream(UID token) {
	return Stream(Endpoint(NetworkAddressList{ proxyAddress, {} }, token));
}

// One proxy of each kind and every optional member present.
ClientDBInfo sampleInfo() {
	ClientDBInfo info;
	info.id = UID(0x11, 0x12);
	GrvProxyInterface grv;
	grv.processId = Key("g"_sr);
	grv.getConsistentReadVersion = remoteStream<RequestStream<GetReadVersionRequest, true>>(UID(0x21, 0x22));
	info.grvProxies.push_back(grv);
	CommitProxyInterface commit;
	commit.provisional = true;
	commit.commit = remoteStream<RequestStream<CommitTransactionRequest, true>>(UID(0x31, 0x32));
	info.commitProxies.push_back(commit);
	info.firstCommitProxy = commit;
	info.forward = Value("desc:id@127.0.0.1:4500"_sr);
	Standalone<VectorRef<MutationRef>> mutations;
	mutations.pushBackCopy(mutations.arena(), MutationRef(MutationRef::SetValue, "k"_sr, "v"_sr));
	info.versionedMutations.emplace_back(7, mutations);
	info.clusterId = UID(0x41, 0x42);
	EncryptKeyProxyInterface ekp;
	ekp.interfaceId = UID(0x51, 0x52);
	ekp.waitFailure = remoteStream<RequestStream<ReplyPromise<Void>>>(UID(0x61, 0x62));
	info.encryptKeyProxy = ekp;
	info.tenantMode = TenantMode::REQUIRED;
	info.clusterType = ClusterType::METACLUSTER_MANAGEMENT;
	info.trailingValue = Value("t"_sr);
	return info;
}

InfoReply readInfo(const Standalone<StringRef>& message) {
	return readMessage<InfoReply>(message);
}

// The record's table shape of an older writer: only the two proxy lists.
struct OlderInfo {
	static constexpr FileIdentifier file_identifier = ClientDBInfo::file_identifier;
	std::vector<GrvProxyInterface> grvProxies;
	std::vector<CommitProxyInterface> commitProxies;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, grvProxies, commitProxies);
	}
};

// The requester's outcome when the serving side, holding a copy read from the wire, answers
// with `value`.
template <class Request, class Value>
Future<ErrorOr<ReplyOf<Request>>> answered(Request request, Value value) {
	Future<ReplyOf<Request>> reply = request.reply.getFuture();
	Request received = readMessage<Request>(writeMessage(request));
	received.reply.send(ReplyOf<Request>(std::move(value)));
	ErrorOr<ReplyOf<Request>> outcome = co_await errorOr(reply);
	co_return outcome;
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ClientDBInfo/roundTrip") {
	ensureTestTransport();
	LocalAddressScope scope(localAddress);
	const ClientDBInfo info = sampleInfo();
	const Standalone<StringRef> message = writeMessage(InfoReply(EnsureTable<ClientDBInfo>(info)));
	ASSERT_EQ(WireTable::fileIdentifier(message), 0x0251B648u);
	const WireTable root = WireTable::root(message);
	ASSERT(root.vtable() == std::vector<uint16_t>({ 8, 9, 8, 4 }));
	ASSERT_EQ(root.scalar<uint8_t>(0), 2);
	const WireTable t = root.table(1);
	ASSERT(t.vtable() == std::vector<uint16_t>({ 30, 71, 36, 40, 4, 68, 44, 48, 52, 69, 56, 20, 60, 70, 64 }));
	ASSERT_EQ(t.table(6).scalar<uint32_t>(0), 2u);
	ASSERT_EQ(t.scalar<uint32_t>(10), 1u);

	const ClientDBInfo back = readInfo(message).get().asUnderlyingType();
	ASSERT(back.id == info.id && back.clusterId == info.clusterId);
	ASSERT(back.grvProxies.size() == 1 && back.grvProxies[0].id() == UID(0x21, 0x22));
	ASSERT(back.grvProxies[0].processId.get() == "g"_sr);
	ASSERT(back.commitProxies.size() == 1 && back.commitProxies[0].id() == UID(0x31, 0x32));
	ASSERT(back.commitProxies[0].provisional);
	ASSERT(!back.firstCommitProxy.present());
	ASSERT(back.forward.get() == info.forward.get());
	ASSERT_EQ(back.versionedMutations.size(), size_t(1));
	ASSERT_EQ(back.versionedMutations[0].version, 7);
	ASSERT(back.versionedMutations[0].mutations.size() == 1 &&
	       back.versionedMutations[0].mutations[0].param2 == "v"_sr);
	ASSERT(back.encryptKeyProxy.get().id() == UID(0x51, 0x52));
	ASSERT(back.encryptKeyProxy.get().waitFailure.getEndpoint().token == UID(0x61, 0x62));
	ASSERT(back.tenantMode == TenantMode::REQUIRED);
	ASSERT(back.clusterType == ClusterType::METACLUSTER_MANAGEMENT);
	ASSERT(back.trailingValue.get() == "t"_sr);

	// The cached form is the same bytes, and each reads as the other; a value read back has no
	// cache of its own.
	using CachedReply = ErrorOr<EnsureTable<CachedSerialization<ClientDBInfo>>>;
	const CachedSerialization<ClientDBInfo> cached(info);
	ASSERT(writeMessage(CachedReply(EnsureTable<CachedSerialization<ClientDBInfo>>(cached))) == message);
	const CachedReply cachedBack = readMessage<CachedReply>(message);
	ASSERT(cachedBack.get().asUnderlyingType().read().id == info.id);
	ASSERT(!cachedBack.get().asUnderlyingType().isCached());
	const Standalone<StringRef> errorMessage = writeMessage(CachedReply(not_committed()));
	ASSERT(errorMessage == writeMessage(InfoReply(not_committed())));
	ASSERT_EQ(readInfo(errorMessage).getError().code(), error_code_not_committed);

	// Empty lists are written as empty vectors, not absent slots.
	const Standalone<StringRef> emptyMessage = writeMessage(InfoReply(EnsureTable<ClientDBInfo>(ClientDBInfo())));
	const WireTable empty = WireTable::root(emptyMessage).table(1);
	ASSERT(empty.has(0) && empty.count(0) == 0 && empty.has(1) && empty.count(1) == 0);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientDBInfo/absentAndUnknown") {
	ensureTestTransport();
	LocalAddressScope scope(localAddress);
	// An older writer's record: everything beyond the lists reads zero or absent.
	OlderInfo older;
	older.grvProxies.resize(1);
	const ClientDBInfo fromOlder =
	    readInfo(writeMessage(ErrorOr<EnsureTable<OlderInfo>>(EnsureTable<OlderInfo>(older)))).get().asUnderlyingType();
	ASSERT(fromOlder.grvProxies.size() == 1 && fromOlder.commitProxies.empty());
	ASSERT(!fromOlder.id.isValid() && !fromOlder.clusterId.isValid());
	ASSERT(!fromOlder.forward.present() && !fromOlder.encryptKeyProxy.present() && !fromOlder.trailingValue.present());
	ASSERT(fromOlder.versionedMutations.empty());
	ASSERT(fromOlder.tenantMode == TenantMode::DISABLED && fromOlder.clusterType == ClusterType::STANDALONE);

	// Byte edits of a written message: a root tag of 0 or 3 is default_error_or; an optional whose
	// tag is 2 reads absent.
	const Standalone<StringRef> message = writeMessage(InfoReply(EnsureTable<ClientDBInfo>(sampleInfo())));
	const WireTable root = WireTable::root(message);
	struct Case {
		uint32_t at;
		uint8_t value;
		int code; // 0: a record
		bool forward, encryptKeyProxy, trailingValue;
	};
	const WireTable t = root.table(1);
	const Case cases[] = {
		{ root.fieldAt(0), 0, error_code_default_error_or, false, false, false },
		{ root.fieldAt(0), 3, error_code_default_error_or, false, false, false },
		{ t.fieldAt(3), 2, 0, false, true, true },
		{ t.fieldAt(7), 2, 0, true, false, true },
		{ t.fieldAt(11), 0, 0, true, true, false },
	};
	for (const Case& c : cases) {
		std::string bytes = message.toString();
		bytes[c.at] = char(c.value);
		const InfoReply read = readInfo(Standalone<StringRef>(StringRef(bytes)));
		if (c.code) {
			ASSERT_EQ(read.getError().code(), c.code);
			continue;
		}
		const ClientDBInfo& info = read.get().asUnderlyingType();
		ASSERT(info.forward.present() == c.forward);
		ASSERT(info.encryptKeyProxy.present() == c.encryptKeyProxy);
		ASSERT(info.trailingValue.present() == c.trailingValue);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientDBInfo/replies") {
	// Without a local address of its own, a reply bound to a request read here comes back here.
	ensureTestTransport();
	// The coordinators' cached reply and the controller's plain one, through sender and receiver.
	const ClientDBInfo info = sampleInfo();
	const auto viaController = co_await answered(OpenDatabaseRequest(), info);
	ASSERT(viaController.get().encryptKeyProxy.get().id() == UID(0x51, 0x52));
	const auto viaCoordinator = co_await answered(OpenDatabaseCoordRequest(), CachedSerialization<ClientDBInfo>(info));
	ASSERT(viaCoordinator.get().read().id == info.id);
	ASSERT(viaCoordinator.get().read().commitProxies[0].id() == UID(0x31, 0x32));
	ASSERT(!viaCoordinator.get().isCached());

	// A request dropped unanswered is broken_promise at the requester.
	OpenDatabaseCoordRequest dropped;
	Future<CachedSerialization<ClientDBInfo>> droppedReply = dropped.reply.getFuture();
	readMessage<OpenDatabaseCoordRequest>(writeMessage(dropped));
	ASSERT_EQ((co_await errorOr(droppedReply)).getError().code(), error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/OpenDatabaseCoordRequest/wireOrder") {
	ensureTestTransport();
	OpenDatabaseCoordRequest fresh;
	ASSERT(fresh.internal && !fresh.reply.isSet() && !fresh.knownInfoId.isValid());

	OpenDatabaseCoordRequest request;
	request.supportedVersions.pushBackCopy(request.supportedVersions.arena(),
	                                         ClientVersionRecord("7.3.0"_sr, "abc"_sr, "fdb00b073000000"_sr));
	request.logGroup = Key("group"_sr);
	request.knownInfoId = UID(3, 4);
	request.clusterKey = Key("desc:id"_sr);
	request.coordinatorAddresses = { NetworkAddress(IPAddress(0x7F000001), 4500) };
	request.coordinatorHostnames = { Hostname("coord.example", "4500", false) };
	request.internal = false;
	const Standalone<StringRef> message = writeMessage(request);
	ASSERT_EQ(WireTable::fileIdentifier(message), 214728u);
	const WireTable t = WireTable::root(message).table(0);
	ASSERT_EQ(t.count(0), 0u);
	ASSERT_EQ(t.count(1), 1u);
	ASSERT_EQ(t.bytes(2), "group");
	ASSERT(t.scalar<uint64_t>(3) == 3 && t.bytes(4) == "desc:id");
	ASSERT_EQ(t.count(5), 1u);
	ASSERT_EQ(t.count(7), 1u);
	ASSERT(!t.has(8) || t.scalar<uint8_t>(8) == 0);

	const OpenDatabaseCoordRequest back = readMessage<OpenDatabaseCoordRequest>(message);
	ASSERT(back.supportedVersions.size() == 1 && back.supportedVersions[0].releaseVersion == "7.3.0"_sr);
	ASSERT(back.logGroup == request.logGroup && back.knownInfoId == UID(3, 4) && back.clusterKey == request.clusterKey);
	ASSERT(back.coordinatorAddresses == request.coordinatorAddresses);
	ASSERT(back.coordinatorHostnames.size() == 1 && back.coordinatorHostnames[0].host == "coord.example");
	ASSERT(!back.internal);
	co_return Void();
}
