// The cluster controller's published record by example: hand-assembled leader-record bytes decode
// to remote handles carrying the written endpoints (a missing stream becomes a local queue), the
// version bounds and the identifier check; and the callers' variable follows the serialized
// bytes, waking only when the controller's identity changes; the open-database request's wire
// form with its tallies.
// The controller's interface needs the client information type of its openDatabase reply; until
// that type is part of the build, this file compiles to nothing.
#if __has_include("qvnclient/interfaces/ClientDBInfo.h")
#include "qvnclient/interfaces/ClusterInterface.h"

#include <vector>

#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "support/HandAssembledMessage.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"

namespace {

// The endpoint written for stream k of the hand-assembled record.
Endpoint writtenEndpoint(uint32_t k) {
	return Endpoint(NetworkAddressList{NetworkAddress(IPAddress(0x7F000001), uint16_t(1), true, false), {}},
	                UID(0x1001 + 2 * k, 0x500 + k));
}

// A leader record's serializedInfo: `version` (8 bytes), then the record under `identifier`
// with every stream but `missing` present.
Standalone<StringRef> handAssembledRecord(uint64_t version, FileIdentifier identifier, int missing) {
	HandAssembledMessage message(identifier);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	const uint32_t record = message.table({6, 8, 4});
	message.offsetTo(root + 4, record);
	std::vector<uint16_t> vtable = {24, 44};
	for (int k = 0; k < 10; ++k)
		vtable.push_back(k == missing ? 0 : uint16_t(4 + 4 * k));
	const uint32_t streams = message.table(vtable);
	message.offsetTo(record + 4, streams);
	for (uint32_t k = 0; k < 10; ++k) {
		if (int(k) == missing) continue;
		const Endpoint endpoint = writtenEndpoint(k);
		const uint32_t stream = message.table({6, 8, 4});
		message.offsetTo(streams + 4 + 4 * k, stream);
		const uint32_t table = message.table({8, 24, 4, 8});
		message.offsetTo(stream + 4, table);
		message.put64(table + 8, endpoint.token.first());
		message.put64(table + 16, endpoint.token.second());
		const uint32_t list = message.table({6, 8, 4});
		message.offsetTo(table + 4, list);
		const uint32_t address = message.table({12, 13, 4, 8, 10, 12});
		message.offsetTo(list + 4, address);
		message.put16(address + 8, endpoint.getPrimaryAddress().port);
		message.put16(address + 10, endpoint.getPrimaryAddress().flags);
		const uint32_t ip = message.table({8, 12, 4, 8});
		message.offsetTo(address + 4, ip);
		message.put8(ip + 4, 1);
		message.offsetTo(ip + 8, message.word(endpoint.getPrimaryAddress().ip.toV4()));
	}
	std::vector<uint8_t> prefix(8);
	std::memcpy(prefix.data(), &version, 8);
	return message.toStringRef(prefix);
}

std::vector<Endpoint> endpointsOf(const ClusterInterface& cc) {
	return {cc.openDatabase.getEndpoint(),   cc.failureMonitoring.getEndpoint(), cc.clusterStatus.getEndpoint(),
	        cc.ping.getEndpoint(),           cc.getClientWorkers.getEndpoint(),  cc.forceRecovery.getEndpoint(),
	        cc.moveShard.getEndpoint(),      cc.repairSystemData.getEndpoint(),  cc.splitShard.getEndpoint(),
	        cc.triggerAudit.getEndpoint()};
}

std::vector<bool> remoteOf(const ClusterInterface& cc) {
	return {cc.openDatabase.isRemote(), cc.failureMonitoring.isRemote(), cc.clusterStatus.isRemote(),
	        cc.ping.isRemote(),         cc.getClientWorkers.isRemote(),  cc.forceRecovery.isRemote(),
	        cc.moveShard.isRemote(),    cc.repairSystemData.isRemote(),  cc.splitShard.isRemote(),
	        cc.triggerAudit.isRemote()};
}

int codeOfReading(const Standalone<StringRef>& bytes) {
	try {
		ObjectReader::fromStringRef<ClusterControllerClientInterface>(bytes, IncludeVersion());
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}

// Counts the wake-ups of the callers' variable.
Future<Void> countChanges(Reference<AsyncVar<Optional<ClusterInterface>>> known, int* changes) {
	while (true) {
		Future<Void> changed = known->onChange();
		co_await changed;
		++*changes;
	}
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ClusterInterface/goldenRecord") {
	ensureTestTransport();
	const uint64_t version = currentProtocolVersion().withObjectFormFlag().version();
	const ClusterControllerClientInterface read = ObjectReader::fromStringRef<ClusterControllerClientInterface>(
	    handAssembledRecord(version, 14997695, 3), IncludeVersion());
	const std::vector<bool> remote = remoteOf(read.clientInterface);
	const std::vector<Endpoint> endpoints = endpointsOf(read.clientInterface);
	for (uint32_t k = 0; k < 10; ++k) {
		ASSERT_EQ(bool(remote[k]), k != 3);
		if (k != 3) ASSERT(endpoints[k] == writtenEndpoint(k));
	}
	ASSERT(read.clientInterface.id() == writtenEndpoint(0).token);

	// Versions at or beyond either bound, and a foreign identifier, end the read.
	const struct {
		uint64_t version;
		FileIdentifier identifier;
		int error;
	} cases[] = {
	    {version, 14997695, 0},
	    {0x0E7A00A200060000ULL, 14997695, error_code_incompatible_protocol_version},
	    {0x0E7A00B075000000ULL, 14997695, error_code_incompatible_protocol_version},
	    {0x1E7A00B075000000ULL, 14997695, error_code_incompatible_protocol_version},
	    {version, 14997696, error_code_internal_error},
	};
	for (const auto& c : cases)
		ASSERT_EQ(codeOfReading(handAssembledRecord(c.version, c.identifier, -1)), c.error);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClusterInterface/identity") {
	ensureTestTransport();
	// Two default interfaces register their openDatabase queues on comparison and differ.
	const ClusterInterface a, b;
	ASSERT(!(a == b) && a == a);
	ASSERT(Optional<ClusterInterface>() == Optional<ClusterInterface>());
	ASSERT(!(Optional<ClusterInterface>(a) == Optional<ClusterInterface>()));

	// Records: one controller, the same controller with other streams, another controller.
	LocalAddressScope address(NetworkAddress(IPAddress(0x7F000001), 1));
	ClusterControllerClientInterface first;
	first.clientInterface.initEndpoints();
	ClusterControllerClientInterface republished;
	republished.clientInterface.initEndpoints();
	republished.clientInterface.openDatabase = first.clientInterface.openDatabase;
	ClusterControllerClientInterface second;
	second.clientInterface.initEndpoints();

	auto serializedInfo = makeReference<AsyncVar<Value>>();
	auto known = makeReference<AsyncVar<Optional<ClusterInterface>>>();
	int changes = 0;
	Future<Void> reading = asyncDeserializeClusterInterface(serializedInfo, known);
	Future<Void> counting = countChanges(known, &changes);
	// Each step: the bytes published, then the wake-ups so far and the identity known.
	const struct {
		Value bytes;
		int changes;
		Optional<UID> id;
	} steps[] = {
	    {Value(), 0, {}},
	    {first.toSerializedInfo(), 1, first.clientInterface.id()},
	    {first.toSerializedInfo(), 1, first.clientInterface.id()},
	    {republished.toSerializedInfo(), 1, first.clientInterface.id()},
	    {second.toSerializedInfo(), 2, second.clientInterface.id()},
	    {Value(), 3, {}},
	};
	for (const auto& step : steps) {
		serializedInfo->set(step.bytes);
		ASSERT_EQ(changes, step.changes);
		ASSERT_EQ(known->get().present(), step.id.present());
		if (step.id.present()) ASSERT(known->get().get().id() == step.id.get());
	}
	// An unreadable record ends the reader; the variable keeps its last value.
	serializedInfo->set(Value("\x01\x02\x03\x04\x05\x06\x07\x08"_sr));
	ASSERT(reading.isError() && !known->get().present());
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/OpenDatabaseRequest/wireForm") {
	ensureTestTransport();
	OpenDatabaseRequest request;
	request.clientCount = 2;
	request.knownInfoId = UID(9, 10);
	const NetworkAddress client = NetworkAddress::parse("10.0.0.1:4500");
	request.reportedTextTallies[Key("text"_sr)].add(client, Key("group"_sr));
	request.versionTallies[Standalone<ClientVersionRecord>(ClientVersionRecord("7.1"_sr, "s"_sr, "a"_sr))].add(
	    client, Key("group"_sr));
	request.versionTallies[Standalone<ClientVersionRecord>(ClientVersionRecord())].add(client, Key("other"_sr));
	request.maxProtocolTallies[Key("ab"_sr)].add(client, Key("group"_sr));
	const Standalone<StringRef> bytes = objectBytes(request);
	ASSERT_EQ(read_file_identifier(bytes.begin()), 2799502u);
	ASSERT(messageTableVTable(bytes) == (std::vector<uint16_t>{16, 40, 20, 24, 28, 32, 4, 36}));
	const OpenDatabaseRequest read = objectRead<OpenDatabaseRequest>(bytes);
	ASSERT(read.clientCount == 2 && read.knownInfoId == UID(9, 10));
	ASSERT(read.reportedTextTallies == request.reportedTextTallies && read.versionTallies == request.versionTallies &&
	       read.maxProtocolTallies == request.maxProtocolTallies);
	const OpenDatabaseRequest empty = objectRead<OpenDatabaseRequest>(emptyTableMessage(2799502));
	ASSERT(empty.clientCount == 0 && empty.versionTallies.empty() && !empty.knownInfoId.isValid());
	ASSERT(empty.reply.canBeSet());

	// A versionTallies entry without its key table reads as the record of three "Unknown" texts.
	HandAssembledMessage message(2799502);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	const uint32_t table = message.table({10, 8, 0, 0, 4});
	message.offsetTo(root + 4, table);
	const uint32_t entries = message.vector(1);
	message.offsetTo(table + 4, entries);
	const uint32_t entry = message.table({8, 8, 0, 4});
	message.offsetTo(HandAssembledMessage::cellOf(entries, 0), entry);
	const uint32_t tally = message.table({6, 8, 4});
	message.offsetTo(entry + 4, tally);
	message.put32(tally + 4, 3);
	const OpenDatabaseRequest keyless = objectRead<OpenDatabaseRequest>(message.toStringRef());
	ASSERT_EQ(keyless.versionTallies.size(), size_t(1));
	const auto& [record, counted] = *keyless.versionTallies.begin();
	ASSERT(record.releaseVersion == "Unknown"_sr && record.sourceVersion == "Unknown"_sr &&
	       record.protocolVersion == "Unknown"_sr && counted.count == 3);
	co_return Void();
}

#endif
