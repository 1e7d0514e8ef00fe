// The health-metrics record: its binary encoding (golden default, round trip with the limiting
// figures after the maps, version checks, negative counts), the merge rule, and the reply's
// wire form.
#include "qvnclient/interfaces/HealthMetrics.h"

#include <cstring>
#include <string>

#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WireMessage.h"

namespace {

HealthMetrics detailedMetrics() {
	HealthMetrics m;
	m.worstStorageQueue = 1;
	m.limitingStorageQueue = 2;
	m.worstStorageDurabilityLag = 3;
	m.limitingStorageDurabilityLag = 4;
	m.worstLogQueue = 5;
	m.tpsLimit = 6.5;
	m.batchLimited = true;
	m.storageStats[UID(1, 1)] = { 10, 11, 0.5, 0.25 };
	m.storageStats[UID(2, 2)] = { 20, 21, 0.75, 0.125 };
	for (uint64_t i = 0; i < 3; ++i)
		m.logQueue[UID(i, 9)] = int64_t(100 + i);
	return m;
}

int decodeError(const std::string& bytes, std::string* traced = nullptr) {
	TraceEventCapture capture;
	try {
		decodeHealthMetrics(StringRef(bytes));
	} catch (Error& e) {
		if (traced && !capture.events().empty()) *traced = TraceEventCapture::field(capture.events().back(), "Type");
		return e.code();
	}
	return 0;
}

std::string withVersion(uint64_t version, const std::string& rest) {
	return std::string(reinterpret_cast<const char*>(&version), 8) + rest;
}

} // namespace

TEST_CASE("/qvnclient/interfaces/HealthMetrics/encoding") {
	const Standalone<StringRef> defaults = encodeHealthMetrics(HealthMetrics());
	ASSERT(defaults.toString() == std::string("\x00\x00\x00\x73\xB0\x00\x7A\x0E", 8) + std::string(57, '\0'));

	const HealthMetrics m = detailedMetrics();
	ASSERT(decodeHealthMetrics(encodeHealthMetrics(m)) == m);

	const std::string body = defaults.toString().substr(8);
	std::string traced;
	ASSERT_EQ(decodeError(withVersion(0x0E7A00A200060000ULL, body), &traced), error_code_incompatible_protocol_version);
	ASSERT_EQ(traced, "InvalidSerializationVersion");
	ASSERT_EQ(decodeError(withVersion(0x0E7A00B075000000ULL, body), &traced), error_code_incompatible_protocol_version);
	ASSERT_EQ(traced, "FutureProtocolVersion");
	ASSERT_EQ(decodeError(defaults.toString().substr(0, 60)), error_code_serialization_failed);

	// A count of -1 reads as an empty map.
	std::string negative = defaults.toString();
	std::memset(negative.data() + 8 + 41, 0xFF, 4);
	ASSERT_EQ(decodeError(negative), 0);
	ASSERT(decodeHealthMetrics(StringRef(negative)).storageStats.empty());
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/HealthMetrics/update") {
	const HealthMetrics detailed = detailedMetrics();
	HealthMetrics start;
	start.logQueue[UID(5, 5)] = 1;
	struct Case {
		bool copyDetail, keepDetail;
		size_t logs;
	};
	for (const Case c : { Case{ true, false, 0 }, Case{ false, true, 1 }, Case{ true, true, 3 } }) {
		HealthMetrics m = start;
		m.update(detailed, c.copyDetail, c.keepDetail);
		ASSERT_EQ(m.tpsLimit, 6.5);
		ASSERT_EQ(m.limitingStorageDurabilityLag, 4);
		ASSERT_EQ(m.logQueue.size(), c.logs);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/HealthMetrics/messages") {
	ensureTestTransport();
	LocalAddressScope localAddress(NetworkAddress(IPAddress(0x7F000001), 1));
	const GetHealthMetricsReply reply(detailedMetrics());
	const auto read =
	    readMessage<ErrorOr<EnsureTable<GetHealthMetricsReply>>>(writeMessage(ErrorOr<EnsureTable<GetHealthMetricsReply>>(reply)));
	ASSERT(read.get().asUnderlyingType().healthMetrics == detailedMetrics());

	GetHealthMetricsRequest request(true);
	ASSERT(readMessage<GetHealthMetricsRequest>(writeMessage(request)).detailed);
	co_return Void();
}
