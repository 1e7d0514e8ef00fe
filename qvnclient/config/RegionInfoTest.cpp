// Region lists parsed from their stored JSON value and written back, by example; malformed
// values leave the list empty.
#include "qvnclient/config/RegionInfo.h"

#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/config/DatabaseConfiguration.h"

namespace {
Value regionsValue(const std::string& json) {
	BinaryWriter writer(IncludeVersion());
	writer << uint32_t(json.size());
	writer.serializeBytes(StringRef(json));
	return writer.toValue();
}

std::vector<RegionInfo> parse(const std::string& json) {
	std::vector<RegionInfo> regions(1); // parsing replaces whatever was there
	parseRegions(regions, regionsValue(json));
	return regions;
}
} // namespace

TEST_CASE("/qvnclient/regions/parse") {
	auto regions = parse(R"({"regions":[
	    {"datacenters":[{"id":"x","priority":0}]},
	    {"datacenters":[{"id":"a","priority":1},{"id":"b","priority":0,"satellite":1},
	                    {"id":"c","priority":2,"satellite":1,"satellite_logs":5}],
	     "satellite_redundancy_mode":"two_satellite_fast","satellite_anti_quorum":1}]})");
	ASSERT_EQ(regions.size(), size_t(2));
	const RegionInfo& a = regions[0];
	ASSERT(a.dcId == "a"_sr && a.priority == 1 && regions[1].dcId == "x"_sr);
	ASSERT(a.satellites.size() == 2 && a.satellites[0].dcId == "c"_sr && a.satellites[0].satelliteLogs == 5);
	ASSERT(a.satellites[1].dcId == "b"_sr && a.satellites[1].satelliteLogs == -1);
	ASSERT(a.satelliteLogReplicas == 4 && a.satelliteUsableDcs == 2 && a.satelliteAntiQuorum == 1);
	ASSERT(a.satelliteLogPolicy->info() == "dcid^2 x zoneid^2 x 1");
	ASSERT(a.satelliteLogPolicyFallback->info() == "zoneid^2 x 1" && a.satelliteUsableDcsFallback == 1);

	const std::string malformed[] = {
	    R"({"regions":[{"datacenters":[{"id":"a","satellite":2},{"id":"b"}]}]})", // two primaries
	    R"({"regions":[{"datacenters":[{"id":"a","satellite":1}]}]})",            // no primary
	    R"({"regions":[{"datacenters":[{"id":"a"}],"satellite_redundancy_mode":"three"}]})",
	    R"({"regions":[{"datacenters":[{"id":7}]}]})", // wrong type in a plain read
	    R"({"regions":"none"})",
	    "not json",
	    "[1,2]",
	};
	for (const std::string& json : malformed)
		ASSERT(parse(json).empty());
	std::vector<RegionInfo> regionsList(1);
	parseRegions(regionsList, "\x01\x00"_sr); // cut inside the version
	ASSERT(regionsList.empty());
	co_return Void();
}

TEST_CASE("/qvnclient/regions/writeBack") {
	const std::string words[] = {"one_satellite_single", "one_satellite_double", "one_satellite_triple",
	                             "two_satellite_safe", "two_satellite_fast"};
	for (const std::string& word : words) {
		auto regions = parse(R"({"regions":[{"datacenters":[{"id":"a","priority":1},
		    {"id":"s","priority":0,"satellite":1}],"satellite_redundancy_mode":")" +
		                     word + R"("}]})");
		const nlohmann::json written = regionsToJSON(regions);
		ASSERT(written[0]["satellite_redundancy_mode"] == word);
		// What is written parses back to the same JSON.
		ASSERT(regionsToJSON(parse(nlohmann::json{{"regions", written}}.dump())) == written);
	}
	auto plain = regionsToJSON(parse(R"({"regions":[{"datacenters":[{"id":"a","priority":1}]}]})"));
	ASSERT(plain.dump() == R"([{"datacenters":[{"id":"a","priority":1}]}])");

	// Settings that match no mode are written explicitly; the policy comes from the defaults.
	Standalone<VectorRef<KeyValueRef>> kvs;
	const Value value = regionsValue(R"({"regions":[{"datacenters":[{"id":"a","priority":1},
	    {"id":"s","priority":0,"satellite":1}],"satellite_log_replicas":2,"satellite_usable_dcs":2}]})");
	kvs.pushBackCopy(kvs.arena(), KeyValueRef(configKey("regions"_sr), value));
	DatabaseConfiguration config;
	config.fromKeyValues(kvs);
	ASSERT(config.regions[0].satelliteLogPolicy->info() == "zoneid^2 x 1");
	const nlohmann::json written = regionsToJSON(config.regions);
	ASSERT(written[0]["satellite_log_replicas"] == 2 && written[0]["satellite_log_policy"] == "zoneid^2 x 1");
	ASSERT(!written[0].contains("satellite_redundancy_mode"));
	co_return Void();
}
