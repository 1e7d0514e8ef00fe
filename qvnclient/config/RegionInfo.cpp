// Parsing of the region list from its stored JSON value, the satellite redundancy modes, and the
// JSON written back.
#include "qvnclient/config/RegionInfo.h"

#include <algorithm>
#include <string>

#include "flow/serialize/BinaryReader.h"
#include "flow/actor/Error.h"

namespace {
Reference<IReplicationPolicy> one() {
	return makeReference<PolicyOne>();
}
Reference<IReplicationPolicy> acrossZones(int n) {
	return makeReference<PolicyAcross>(n, "zoneid", one());
}

struct SatelliteMode {
	const char* word;
	int replicas, usableDcs, antiQuorum;
	bool twoSatellites;
};

// Words of "satellite_redundancy_mode"; the two-satellite modes also set the fallback settings
// (2 replicas, 1 usable satellite, anti-quorum 0, across 2 zones).
constexpr SatelliteMode satelliteModes[] = {
    {"one_satellite_single", 1, 1, 0, false}, {"one_satellite_double", 2, 1, 0, false},
    {"one_satellite_triple", 3, 1, 0, false}, {"two_satellite_safe", 4, 2, 0, true},
    {"two_satellite_fast", 4, 2, 2, true},
};

void applyMode(RegionInfo& region, const std::string& word) {
	auto mode = std::find_if(std::begin(satelliteModes), std::end(satelliteModes),
	                         [&](const SatelliteMode& m) { return word == m.word; });
	if (mode == std::end(satelliteModes)) throw invalid_option();
	region.satelliteLogReplicas = mode->replicas;
	region.satelliteUsableDcs = mode->usableDcs;
	region.satelliteAntiQuorum = mode->antiQuorum;
	if (!mode->twoSatellites) {
		region.satelliteLogPolicy = mode->replicas == 1 ? one() : acrossZones(mode->replicas);
		return;
	}
	region.satelliteLogPolicy = makeReference<PolicyAcross>(2, "dcid", acrossZones(2));
	region.satelliteLogReplicasFallback = 2;
	region.satelliteUsableDcsFallback = 1;
	region.satelliteAntiQuorumFallback = 0;
	region.satelliteLogPolicyFallback = acrossZones(2);
}

// A plain read: a missing member leaves the target; a member of another type throws the JSON
// library's type error.
template <class T>
void get(const nlohmann::json& object, const char* name, T& target) {
	auto it = object.find(name);
	if (it != object.end()) target = it->get<T>();
}
void get(const nlohmann::json& object, const char* name, Key& target) {
	std::string text;
	bool present = object.contains(name);
	get(object, name, text);
	if (present) target = Key(StringRef(text));
}
// A tolerant read: a member that cannot be read as the target leaves it too.
void tryGet(const nlohmann::json& object, const char* name, int32_t& target) {
	auto it = object.find(name);
	if (it != object.end() && it->is_number_integer()) target = it->get<int32_t>();
}

const nlohmann::json& objectOrEmpty(const nlohmann::json& element) {
	static const nlohmann::json empty = nlohmann::json::object();
	return element.is_object() ? element : empty;
}

RegionInfo parseRegion(const nlohmann::json& element) {
	const nlohmann::json& object = objectOrEmpty(element);
	RegionInfo region;
	nlohmann::json datacenters = nlohmann::json::array();
	get(object, "datacenters", datacenters);
	bool havePrimary = false;
	for (const nlohmann::json& dcElement : datacenters) {
		const nlohmann::json& dc = objectOrEmpty(dcElement);
		int satellite = 0;
		get(dc, "satellite", satellite);
		if (satellite == 1) {
			SatelliteInfo info;
			get(dc, "id", info.dcId);
			get(dc, "priority", info.priority);
			get(dc, "satellite_logs", info.satelliteLogs);
			region.satellites.push_back(info);
			continue;
		}
		if (havePrimary) throw invalid_option();
		havePrimary = true;
		get(dc, "id", region.dcId);
		get(dc, "priority", region.priority);
	}
	std::sort(region.satellites.begin(), region.satellites.end(),
	          [](const SatelliteInfo& a, const SatelliteInfo& b) { return a.priority > b.priority; });
	if (!havePrimary) throw invalid_option();
	tryGet(object, "satellite_logs", region.satelliteLogs);
	auto mode = object.find("satellite_redundancy_mode");
	if (mode != object.end() && mode->is_string()) applyMode(region, mode->get<std::string>());
	tryGet(object, "satellite_log_replicas", region.satelliteLogReplicas);
	tryGet(object, "satellite_usable_dcs", region.satelliteUsableDcs);
	tryGet(object, "satellite_anti_quorum", region.satelliteAntiQuorum);
	tryGet(object, "satellite_log_replicas_fallback", region.satelliteLogReplicasFallback);
	tryGet(object, "satellite_usable_dcs_fallback", region.satelliteUsableDcsFallback);
	tryGet(object, "satellite_anti_quorum_fallback", region.satelliteAntiQuorumFallback);
	return region;
}

std::vector<RegionInfo> readRegions(ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	uint32_t length;
	reader >> length;
	if (length > uint32_t(reader.remaining())) failSerialization();
	const uint8_t* text = reader.readBytes(int(length));
	const nlohmann::json document = nlohmann::json::parse(text, text + length);
	std::vector<RegionInfo> regions;
	auto list = document.find("regions");
	if (!document.is_object() || list == document.end() || !list->is_array()) return regions;
	for (const nlohmann::json& element : *list)
		regions.push_back(parseRegion(element));
	std::sort(regions.begin(), regions.end(),
	          [](const RegionInfo& a, const RegionInfo& b) { return a.priority > b.priority; });
	return regions;
}

void writeSatelliteSettings(const RegionInfo& r, nlohmann::json& out) {
	for (const SatelliteMode& m : satelliteModes) {
		const bool matches =
		    r.satelliteLogReplicas == m.replicas && r.satelliteUsableDcs == m.usableDcs &&
		    r.satelliteAntiQuorum == m.antiQuorum &&
		    (m.twoSatellites ? r.satelliteUsableDcsFallback == 1 && r.satelliteLogReplicasFallback == 2 &&
		                           r.satelliteAntiQuorumFallback == 0
		                     : r.satelliteUsableDcsFallback == 0);
		if (matches) {
			out["satellite_redundancy_mode"] = m.word;
			return;
		}
	}
	if (r.satelliteLogReplicas == 0) return;
	out["satellite_log_replicas"] = r.satelliteLogReplicas;
	out["satellite_usable_dcs"] = r.satelliteUsableDcs;
	out["satellite_anti_quorum"] = r.satelliteAntiQuorum;
	if (r.satelliteLogPolicy) out["satellite_log_policy"] = r.satelliteLogPolicy->info();
	out["satellite_log_replicas_fallback"] = r.satelliteLogReplicasFallback;
	out["satellite_usable_dcs_fallback"] = r.satelliteUsableDcsFallback;
	out["satellite_anti_quorum_fallback"] = r.satelliteAntiQuorumFallback;
	if (r.satelliteLogPolicyFallback) out["satellite_log_policy_fallback"] = r.satelliteLogPolicyFallback->info();
}
} // namespace

void parseRegions(std::vector<RegionInfo>& regions, ValueRef value) {
	regions.clear();
	try {
		regions = readRegions(value);
	} catch (Error&) {
		regions.clear();
	} catch (nlohmann::json::exception&) {
		// Text that is not JSON, or members of the wrong type: as malformed as any other value.
		regions.clear();
	}
}

nlohmann::json regionsToJSON(const std::vector<RegionInfo>& regions) {
	nlohmann::json list = nlohmann::json::array();
	for (const RegionInfo& r : regions) {
		nlohmann::json region = nlohmann::json::object();
		nlohmann::json datacenters = nlohmann::json::array();
		datacenters.push_back({{"id", r.dcId.toString()}, {"priority", r.priority}});
		for (const SatelliteInfo& s : r.satellites) {
			nlohmann::json dc = {{"id", s.dcId.toString()}, {"priority", s.priority}, {"satellite", 1}};
			if (s.satelliteLogs != -1) dc["satellite_logs"] = s.satelliteLogs;
			datacenters.push_back(dc);
		}
		region["datacenters"] = datacenters;
		writeSatelliteSettings(r, region);
		if (r.satelliteLogs != -1) region["satellite_logs"] = r.satelliteLogs;
		list.push_back(region);
	}
	return list;
}
