// Worker messages by example: their round trips and absent-member readings.
#include "qvnclient/interfaces/ClientWorkerInterface.h"

#include <vector>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "support/HandAssembledMessage.h"
#include "support/TestTransport.h"

namespace {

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
