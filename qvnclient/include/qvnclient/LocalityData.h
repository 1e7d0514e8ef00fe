// LocalityData: the locality attributes of a process (zone, machine, data centre, ...), and the
// perpetual storage wiggle locality setting that filters processes by them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/FileIdentifier.h"
#include "flow/Optional.h"
#include "flow/Serializer.h"
#include "qvnclient/Key.h"

struct LocalityData {
	static constexpr FileIdentifier file_identifier = 1531428;

	static const StringRef keyProcessId;
	static const StringRef keyZoneId;
	static const StringRef keyDcId;
	static const StringRef keyMachineId;
	static const StringRef keyDataHallId;

	std::map<Key, Optional<Key>> data;

	LocalityData() = default;
	// One entry per key even when the value is absent.
	LocalityData(const Optional<Key>& processId, const Optional<Key>& zoneId, const Optional<Key>& machineId,
	             const Optional<Key>& dcId);

	// The stored value (absent when the key is missing or stored without a value).
	Optional<Key> get(StringRef key) const;
	void set(StringRef key, const Optional<Key>& value) { data[Key(key)] = value; }
	bool isPresent(StringRef key) const;
	void erase(StringRef key) { data.erase(Key(key)); }

	Optional<Key> processId() const { return get(keyProcessId); }
	Optional<Key> zoneId() const { return get(keyZoneId); }
	Optional<Key> machineId() const { return get(keyMachineId); }
	Optional<Key> dcId() const { return get(keyDcId); }

	// key=value pairs separated by single blanks.
	std::string toString() const;

	bool operator==(const LocalityData& other) const { return data == other.data; }
};

// Pairs (locality key, value) of a perpetual storage wiggle locality setting.
using WiggleLocalityList = std::vector<std::pair<Optional<Key>, Optional<Key>>>;

// "0" (no filter), or key:value pairs joined by single semicolons.
bool isValidPerpetualStorageWiggleLocality(const std::string& text);
// The text must be valid; "0" gives the empty list.
WiggleLocalityList ParsePerpetualStorageWiggleLocality(const std::string& text);
// Whether the locality carries one of the listed pairs; an empty list matches nothing.
bool localityMatchInList(const WiggleLocalityList& list, const LocalityData& locality);
