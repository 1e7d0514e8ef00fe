// Locality lookups and the perpetual storage wiggle locality syntax.
#include "qvnrpc/replication/LocalityData.h"

#include <algorithm>
#include <string_view>

#include "flow/actor/Assert.h"

const StringRef LocalityData::keyProcessId = "processid"_sr;
const StringRef LocalityData::keyZoneId = "zoneid"_sr;
const StringRef LocalityData::keyDcId = "dcid"_sr;
const StringRef LocalityData::keyMachineId = "machineid"_sr;
const StringRef LocalityData::keyDataHallId = "data_hall"_sr;

namespace {
bool isKeyChar(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isValueChar(char c) {
	return isKeyChar(c) || c == '-' || c == '.';
}
// key:value with a key of letters, digits and underscores and a value that may also hold '-' and '.'.
bool isValidPair(std::string_view pair) {
	const size_t colon = pair.find(':');
	if (colon == std::string_view::npos || colon == 0 || colon + 1 == pair.size()) return false;
	return std::all_of(pair.begin(), pair.begin() + colon, isKeyChar) &&
	       std::all_of(pair.begin() + colon + 1, pair.end(), isValueChar);
}
} // namespace

LocalityData::LocalityData(const Optional<Key>& processId, const Optional<Key>& zoneId, const Optional<Key>& machineId,
                           const Optional<Key>& dcId) {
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
		text += key.printable() + "=" + (value.present() ? value.get().printable() : "[not set]");
	}
	return text;
}

// The grammar ([\w_]+:[\w\-_\.0-9]+)(;[\w_]+:[\w\-_\.0-9]+)*, matched by hand.
bool isValidPerpetualStorageWiggleLocality(const std::string& text) {
	if (text == "0") return true;
	std::string_view rest(text);
	while (true) {
		const size_t semicolon = rest.find(';');
		if (!isValidPair(rest.substr(0, semicolon))) return false;
		if (semicolon == std::string_view::npos) return true;
		rest.remove_prefix(semicolon + 1);
	}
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
