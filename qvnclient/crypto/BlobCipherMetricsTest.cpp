// The encryption metrics: usage type names, and the details of the "BlobCipherMetrics" event in
// their fixed order with "CacheSize" last, reading the key cache's size.
#include "qvnclient/crypto/BlobCipherMetrics.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/crypto/BlobCipherKey.h"

TEST_CASE("/crypto/metrics/usageTypes") {
	const char* names[] = {"TLog", "TLogPostResolution", "KVMemory", "KVMarlin", "BlobGranule", "Backup", "Restore",
	                       "Test"};
	for (int t = 0; t < BlobCipherMetrics::MAX; ++t)
		ASSERT_EQ(std::string(BlobCipherMetrics::usageTypeName(BlobCipherMetrics::UsageType(t))),
		          std::string(names[t]));
	ASSERT_EQ(errorCodeOf([] { BlobCipherMetrics::usageTypeName(BlobCipherMetrics::MAX); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([] { BlobCipherMetrics::countersFor(BlobCipherMetrics::UsageType(-1)); }),
	          error_code_internal_error);
	co_return Void();
}

TEST_CASE("/crypto/metrics/eventDetails") {
	std::vector<std::string> expected = {"CipherKeyCacheHit",        "CipherKeyCacheMiss",
	                                     "CipherKeyCacheExpired",    "LatestCipherKeyCacheHit",
	                                     "LatestCipherKeyCacheMiss", "LatestCipherKeyCacheNeedsRefresh"};
	for (int t = 0; t < BlobCipherMetrics::MAX; ++t) {
		const std::string name = BlobCipherMetrics::usageTypeName(BlobCipherMetrics::UsageType(t));
		expected.push_back(name + "EncryptCPUTimeNS");
		expected.push_back(name + "DecryptCPUTimeNS");
	}
	expected.push_back("CacheSize");

	TraceEventCapture capture;
	{
		TraceEvent event("BlobCipherMetricsProbe");
		BlobCipherMetrics::getInstance()->cc.reportCounters(event);
	}
	auto events = capture.eventsOfType("BlobCipherMetricsProbe");
	ASSERT_EQ(events.size(), size_t(1));
	std::vector<std::string> names;
	for (const auto& [name, value] : events[0])
		for (const std::string& e : expected)
			if (name == e) names.push_back(name);
	ASSERT(names == expected);
	ASSERT_EQ(TraceEventCapture::field(events[0], "CacheSize"),
	          std::to_string(BlobCipherKeyCache::getInstance()->getSize()));
	co_return Void();
}
