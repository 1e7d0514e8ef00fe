// LocalityData: the locality attributes of a process (zone, machine, data centre, ...), and the
// perpetual storage wiggle locality setting that filters processes by them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/serialize/serialize.h"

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

	// Object form: a table holding the entries as a vector of (key, optional value) tables.
	struct Entry {
		Key key;
		Optional<Key> value;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, key, value);
		}
	};
	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<Entry> entries;
		if constexpr (!Ar::isDeserializing) {
			for (const auto& [key, value] : data)
				entries.push_back(Entry{key, value});
		}
		serializer(ar, entries);
		if constexpr (Ar::isDeserializing) {
			// A repeated key keeps its first value, as in the binary form.
			data.clear();
			for (Entry& entry : entries)
				data.emplace(entry.key, entry.value);
		}
	}
};

// Binary form: a uint64 count, then per entry the key and the optional value. Values written
// before the map form held only zone, data-centre and process ids as UIDs.
template <>
struct BinaryForm<LocalityData> {
	static constexpr uint64_t mapFormVersion = 0x0E7A00A446020000ULL;
	static constexpr uint64_t processIdVersion = 0x0E7A00A340000000ULL;

	template <class Ar>
	static void save(Ar& ar, const LocalityData& locality) {
		// Only readers may see the legacy form.
		if ((ar.protocolVersion().version() & 0x0FFFFFFFFFFE0000ULL) < mapFormVersion) ASSERT(ar.isDeserializing);
		binarySave(ar, uint64_t(locality.data.size()));
		for (const auto& [key, value] : locality.data) {
			binarySave(ar, key);
			binarySave(ar, value);
		}
	}

	template <class Ar>
	static void load(Ar& ar, LocalityData& locality) {
		locality.data.clear();
		const uint64_t version = ar.protocolVersion().version();
		if ((version & 0x0FFFFFFFFFFE0000ULL) >= mapFormVersion) {
			uint64_t count;
			binaryLoad(ar, count);
			// Each entry takes at least a length and a flag.
			if (count > uint64_t(ar.remaining()) / 5) failSerialization();
			for (uint64_t i = 0; i < count; ++i) {
				Key key;
				Optional<Key> value;
				binaryLoad(ar, key);
				binaryLoad(ar, value);
				locality.data[key] = value;
			}
		} else {
			UID zoneId, dcId;
			binaryLoad(ar, zoneId);
			binaryLoad(ar, dcId);
			locality.set(LocalityData::keyZoneId, Key(StringRef(zoneId.toString())));
			locality.set(LocalityData::keyDcId, Key(StringRef(dcId.toString())));
			if (ar.protocolVersion().plainVersion() >= processIdVersion) {
				UID processId;
				binaryLoad(ar, processId);
				locality.set(LocalityData::keyProcessId, Key(StringRef(processId.toString())));
			} else {
				int32_t dropped;
				binaryLoad(ar, dropped);
			}
		}
	}
};

// Pairs (locality key, value) of a perpetual storage wiggle locality setting.
using WiggleLocalityList = std::vector<std::pair<Optional<Key>, Optional<Key>>>;

// "0" (no filter), or key:value pairs joined by single semicolons.
bool isValidPerpetualStorageWiggleLocality(const std::string& text);
// The text must be valid; "0" gives the empty list.
WiggleLocalityList ParsePerpetualStorageWiggleLocality(const std::string& text);
// Whether the locality carries one of the listed pairs; an empty list matches nothing.
bool localityMatchInList(const WiggleLocalityList& list, const LocalityData& locality);
