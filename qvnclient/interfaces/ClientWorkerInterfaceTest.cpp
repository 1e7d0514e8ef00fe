// Worker interfaces by example: both stored forms read back to remote handles on the same
// endpoints, the reply of the worker listing, and the worker messages' absent-member readings.
#include "qvnclient/interfaces/ClientWorkerInterface.h"

#include <vector>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "support/HandAssembledMessage.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"

namespace {

// A worker at 127.0.0.1:1 whose streams have the tokens (base + k, k).
ClientWorkerInterface remoteWorker(uint64_t base) {
	const NetworkAddressList address{NetworkAddress(IPAddress(0x7F000001), uint16_t(1), true, false), {}};
	ClientWorkerInterface worker;
	worker.reboot = RequestStream<RebootRequest>(Endpoint(address, UID(base + 1, 1)));
	worker.profiler = RequestStream<ProfilerRequest>(Endpoint(address, UID(base + 3, 2)));
	worker.setFailureInjection = RequestStream<SetFailureInjection>(Endpoint(address, UID(base + 5, 3)));
	return worker;
}

std::vector<Endpoint> endpointsOf(const ClientWorkerInterface& worker) {
	return {worker.reboot.getEndpoint(), worker.profiler.getEndpoint(), worker.setFailureInjection.getEndpoint()};
}

// A SetFailureInjection whose members 1 and 2 are `tag` and an empty record table.
Standalone<StringRef> failureInjectionWithTag(uint8_t tag) {
	HandAssembledMessage message(SetFailureInjection::file_identifier);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	const uint32_t table = message.table({10, 12, 0, 4, 8});
	message.offsetTo(root + 4, table);
	message.put8(table + 4, tag);
	message.offsetTo(table + 8, message.table({4, 4}));
	return message.toStringRef();
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ClientWorkerInterface/storedForms") {
	// Writing a worker interface registers default streams for the writer's layout: they need an
	// address of this process.
	ensureTestTransport();
	LocalAddressScope address(NetworkAddress(IPAddress(0x7F000001), 1));
	const ClientWorkerInterface worker = remoteWorker(0x100);
	const std::vector<Endpoint> endpoints = endpointsOf(worker);

	// This process writes the binary form: the version, then three endpoints of an IPv4 address
	// (10 bytes), no secondary (1) and the token (16).
	const Value binary = worker.toValue();
	ASSERT_EQ(binary.size(), 8 + 3 * 27);
	uint64_t version;
	std::memcpy(&version, binary.begin(), 8);
	ASSERT(!ProtocolVersion(version).hasObjectFormFlag());
	const Value object = ObjectWriter::toValue(worker, IncludeVersion());
	for (const Value& stored : {binary, object}) {
		const ClientWorkerInterface read = ClientWorkerInterface::fromValue(stored);
		ASSERT(read.reboot.isRemote() && read.profiler.isRemote() && read.setFailureInjection.isRemote());
		ASSERT(endpointsOf(read) == endpoints);
		ASSERT(read.address() == worker.address());
	}

	// The worker listing's reply carries whole interfaces.
	using Reply = ErrorOr<EnsureTable<std::vector<ClientWorkerInterface>>>;
	static_assert(file_identifier_v<Reply> == 0x25BD7C68);
	const Reply listed = objectRead<Reply>(objectBytes(Reply(EnsureTable(std::vector<ClientWorkerInterface>{worker}))));
	ASSERT(listed.get().asUnderlyingType().size() == 1 && endpointsOf(listed.get().asUnderlyingType()[0]) == endpoints);
	ASSERT(objectRead<Reply>(objectBytes(Reply(EnsureTable(std::vector<ClientWorkerInterface>{})))).get()
	           .asUnderlyingType()
	           .empty());
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientWorkerInterface/messages") {
	ensureTestTransport();
	const RebootRequest reboot = objectRead<RebootRequest>(objectBytes(RebootRequest(false, true, 2)));
	ASSERT(!reboot.firstFlag && reboot.check && reboot.duration == 2);
	for (const auto& message : {emptyTableMessage(11913957), emptyRootMessage(11913957)}) {
		const RebootRequest read = objectRead<RebootRequest>(message);
		ASSERT(!read.firstFlag && !read.check && read.duration == 0);
	}

	ProfilerRequest profiler;
	profiler.firstCode = 1;
	profiler.number = -4;
	profiler.text = Standalone<StringRef>("trace"_sr);
	const ProfilerRequest profiled = objectRead<ProfilerRequest>(objectBytes(profiler));
	ASSERT(profiled.firstCode == 1 && profiled.number == -4 && profiled.text == profiler.text);
	ASSERT(objectRead<ProfilerRequest>(emptyTableMessage(15437862)).text.empty());

	// An optional is present only with tag 1; its record table may lack members.
	const SetFailureInjection tagged = objectRead<SetFailureInjection>(failureInjectionWithTag(1));
	ASSERT(tagged.firstSetting.present() && tagged.firstSetting.get().first == 0 && tagged.firstSetting.get().third == 0);
	ASSERT(!tagged.secondSetting.present());
	ASSERT(!objectRead<SetFailureInjection>(failureInjectionWithTag(2)).firstSetting.present());
	SetFailureInjection both;
	both.firstSetting = TripleSetting{1.5, 2.5, 3.5};
	both.secondSetting = SingleSetting{-9};
	const SetFailureInjection read = objectRead<SetFailureInjection>(objectBytes(both));
	ASSERT(read.firstSetting.get().second == 2.5 && read.secondSetting.get().value == -9);
	co_return Void();
}
