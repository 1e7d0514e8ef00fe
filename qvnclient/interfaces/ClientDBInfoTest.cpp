// The client database information on the wire: its table's shape and field order, every member
// through a round trip (the first commit proxy never travels), what absent slots and unknown tags
// read as, the cached form's bytes against the plain writer's, and both reply types answered
// through their senders and receivers; the coordinators' open-database request's wire order.
#include "qvnclient/interfaces/ClientDBInfo.h"

#include <array>
#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnclient/interfaces/OpenDatabaseRequest.h"
#include "support/HandAssembledMessage.h"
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

	// Reading over a record that held more proxies leaves exactly those on the wire.
	ClientDBInfo over;
	over.commitProxies.resize(5);
	over.firstCommitProxy = over.commitProxies[0];
	InfoReply overReply{ EnsureTable<ClientDBInfo>(over) };
	readMessage(message, overReply);
	ASSERT(overReply.get().asUnderlyingType().commitProxies.size() == 1);
	ASSERT(overReply.get().asUnderlyingType().commitProxies[0].id() == UID(0x31, 0x32));
	ASSERT(!overReply.get().asUnderlyingType().firstCommitProxy.present());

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

namespace {

// An endpoint's stream table at 127.0.0.1:4500 (private) under `token`, written by hand;
// returns the stream table's position.
uint32_t handStream(HandAssembledMessage& message, UID token) {
	const uint32_t stream = message.table({ 6, 8, 4 });
	const uint32_t endpoint = message.table({ 8, 24, 4, 8 });
	message.offsetTo(stream + 4, endpoint);
	message.put64(endpoint + 8, token.first());
	message.put64(endpoint + 16, token.second());
	const uint32_t list = message.table({ 6, 8, 4 });
	message.offsetTo(endpoint + 4, list);
	const uint32_t address = message.table({ 12, 13, 4, 8, 10, 12 });
	message.offsetTo(list + 4, address);
	message.put16(address + 8, proxyAddress.port);
	message.put16(address + 10, proxyAddress.flags);
	const uint32_t ip = message.table({ 8, 12, 4, 8 });
	message.offsetTo(address + 4, ip);
	message.put8(ip + 4, 1);
	message.offsetTo(ip + 8, message.word(proxyAddress.ip.toV4()));
	return stream;
}

// A proxy table (process id, provisional, first stream) in a one-element vector at `fieldAt`.
void handProxy(HandAssembledMessage& message, uint32_t fieldAt, const std::string& processId, bool provisional,
               UID token) {
	const uint32_t list = message.vector(1);
	message.offsetTo(fieldAt, list);
	const uint32_t proxy = message.table({ 12, 14, 12, 4, 13, 8 });
	message.offsetTo(HandAssembledMessage::cellOf(list, 0), proxy);
	message.put8(proxy + 12, 1);
	message.offsetTo(proxy + 4, message.string(processId));
	message.put8(proxy + 13, provisional ? 1 : 0);
	message.offsetTo(proxy + 8, handStream(message, token));
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ClientDBInfo/golden") {
	ensureTestTransport();
	// A reply holding a record with one proxy of each kind, a forward, the tenant mode, the
	// cluster id and type; no mutations, no key proxy, no trailing value.
	const UID grvToken(0x1000000020ULL, 0x30000000FFFFFFFFULL), commitToken(0xFFFFFFF500000040ULL, 0x50);
	HandAssembledMessage message(0x0251B648);
	const uint32_t root = message.table({ 8, 9, 8, 4 });
	message.root(root);
	message.put8(root + 8, 2);
	const uint32_t info = message.table({ 30, 71, 36, 40, 4, 68, 44, 48, 52, 0, 0, 20, 60, 0, 0 });
	message.offsetTo(root + 4, info);
	message.put64(info + 4, 0xA1);
	message.put64(info + 12, 0xA2);
	message.put64(info + 20, 0xC1);
	message.put64(info + 28, 0xC2);
	message.put32(info + 60, 2);
	message.put8(info + 68, 1);
	message.offsetTo(info + 44, message.string("d:i@127.0.0.1:4500"));
	message.offsetTo(info + 48, message.vector(0));
	const uint32_t mode = message.table({ 6, 8, 4 });
	message.offsetTo(info + 52, mode);
	message.put32(mode + 4, 1);
	handProxy(message, info + 36, "grv", false, grvToken);
	handProxy(message, info + 40, "cp", false, commitToken);
	const Standalone<StringRef> golden = message.toStringRef();

	const ClientDBInfo read = readInfo(golden).get().asUnderlyingType();
	ASSERT(read.id == UID(0xA1, 0xA2) && read.clusterId == UID(0xC1, 0xC2));
	ASSERT(read.clusterType == ClusterType::METACLUSTER_DATA && read.tenantMode == TenantMode::OPTIONAL_TENANT);
	ASSERT(read.forward.get() == "d:i@127.0.0.1:4500"_sr);
	ASSERT(read.versionedMutations.empty() && !read.encryptKeyProxy.present() && !read.trailingValue.present());
	ASSERT(read.grvProxies.size() == 1 && read.commitProxies.size() == 1);
	const GrvProxyInterface& grv = read.grvProxies[0];
	ASSERT(grv.id() == grvToken && grv.processId.get() == "grv"_sr && !grv.provisional);
	ASSERT(grv.getConsistentReadVersion.getEndpoint().getPrimaryAddress() == proxyAddress);
	ASSERT(grv.refreshGlobalConfig.getEndpoint().token == UID(0x0000001300000020ULL, 0x3000000000000002ULL));
	const CommitProxyInterface& commit = read.commitProxies[0];
	ASSERT(commit.id() == commitToken && commit.processId.get() == "cp"_sr);
	ASSERT(commit.getBlobGranuleLocations.getEndpoint().token == UID(0x0000000100000040ULL, 0x5C));
	ASSERT(commit.getBlobGranuleLocations.getEndpoint().getPrimaryAddress() == proxyAddress);

	// The writer's message of what was read, walked independently: the same fields in the same
	// slots.
	const Standalone<StringRef> written = writeMessage(InfoReply(EnsureTable<ClientDBInfo>(read)));
	const WireTable w = WireTable::root(written);
	ASSERT_EQ(WireTable::fileIdentifier(written), 0x0251B648u);
	ASSERT_EQ(w.scalar<uint8_t>(0), 2);
	const WireTable t = w.table(1);
	ASSERT(t.scalar<uint64_t>(2) == 0xA1 && t.scalar<uint64_t>(9) == 0xC1);
	ASSERT(t.scalar<uint8_t>(3) == 1 && t.bytes(4) == "d:i@127.0.0.1:4500");
	ASSERT(t.count(5) == 0 && t.table(6).scalar<uint32_t>(0) == 1 && t.scalar<uint32_t>(10) == 2);
	ASSERT(!t.has(7) || t.scalar<uint8_t>(7) == 0);
	const struct {
		int slot;
		std::string processId;
		UID token;
	} proxies[] = { { 0, "grv", grvToken }, { 1, "cp", commitToken } };
	for (const auto& p : proxies) {
		ASSERT_EQ(t.count(p.slot), 1u);
		const WireTable proxy = t.element(p.slot, 0);
		ASSERT(proxy.vtable() == std::vector<uint16_t>({ 12, 14, 12, 4, 13, 8 }));
		ASSERT(proxy.scalar<uint8_t>(0) == 1 && proxy.bytes(1) == p.processId);
		const WireTable endpoint = proxy.table(3).table(0);
		const auto token = endpoint.scalar<std::array<uint64_t, 2>>(1);
		ASSERT(token[0] == p.token.first() && token[1] == p.token.second());
		const WireTable address = endpoint.table(0).table(0);
		ASSERT(address.scalar<uint16_t>(1) == proxyAddress.port && address.scalar<uint16_t>(2) == proxyAddress.flags);
	}
	co_return Void();
}
