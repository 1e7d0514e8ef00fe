// Locality lookups and the perpetual storage wiggle locality syntax.
#include "qvnclient/LocalityData.h"

#include <regex>

#include "flow/Assert.h"

const StringRef LocalityData::keyProcessId = "processid"_sr;
const StringRef LocalityData::keyZoneId = "zoneid"_sr;
const StringRef LocalityData::keyDcId = "dcid"_sr;
const StringRef LocalityData::keyMachineId = "machineid"_sr;
const StringRef LocalityData::keyDataHallId = "data_hall"_sr;

namespace {
const std::regex wiggleLocalityPattern("([\\w_]+:[\\w\\-_\\.0-9]+)(;[\\w_]+:[\\w\\-_\\.0-9]+)*",
                                       std::regex::ECMAScript);
} // namespace

LocalityData::LocalityData(const Optional<Key>& processId, const Optional<Key>& zoneId,
                           const Optional<Key>& machineId, const Optional<Key>& dcId) {
	data[Key(keyProcessId)] = processId;
	data[Key(keyZoneId)] = zoneId;
	data[Key(keyMachineId)] = machineId;
	data[Key(keyDcId)] = dcId;
}

Optional<Key> LocalityData::get(StringRef key) const {
	auto it = data.find(Key(key, Arena()));
	return it == data.end() ? Optional<Key>() : it->second;
}

bool LocalityData::isPresent(StringRef key) const {
	return data.find(Key(key, Arena())) != data.end();
}

std::string LocalityData::toString() const {
	std::string text;
	for (const auto& [key, value] : data) {
		if (!text.empty()) text += " ";
		text += printable(StringRef(key)) + "=" + printable(value);
	}
	return text;
}

bool isValidPerpetualStorageWiggleLocality(const std::string& text) {
	return text == "0" || std::regex_match(text, wiggleLocalityPattern);
}

WiggleLocalityList ParsePerpetualStorageWiggleLocality(const std::string& text) {
	ASSERT(isValidPerpetualStorageWiggleLocality(text));
	WiggleLocalityList pairs;
	if (text == "0") return pairs;
	size_t start = 0;
	while (start <= text.size()) {
		size_t stop = text.find(';', start);
		if (stop == std::string::npos) stop = text.size();
		const std::string piece = text.substr(start, stop - start);
		ASSERT(!piece.empty());
		const size_t colon = piece.find(':');
		pairs.emplace_back(Key(StringRef(piece.substr(0, colon))), Key(StringRef(piece.substr(colon + 1))));
		start = stop + 1;
	}
	return pairs;
}

bool localityMatchInList(const WiggleLocalityList& list, const LocalityData& locality) {
	for (const auto& [key, value] : list) {
		ASSERT(key.present());
		if (locality.get(key.get()) == value) return true;
	}
	return false;
}
