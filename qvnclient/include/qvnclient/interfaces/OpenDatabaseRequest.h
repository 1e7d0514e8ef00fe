// OpenDatabaseRequest: asks the cluster controller for the cluster information clients work from,
// reporting a summary of the clients the sender keeps status records of (how many list their
// versions, the texts they report, the versions they support and the highest protocol each
// lists), and naming the information the sender already holds.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientTally.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct OpenDatabaseRequest {
	static constexpr FileIdentifier file_identifier = 2799502;

	int32_t clientCount = 0;
	std::map<Key, ClientTally> reportedTextTallies;
	std::map<Standalone<ClientVersionRecord>, ClientTally> versionTallies;
	std::map<Key, ClientTally> maxProtocolTallies;
	UID knownInfoId;
	ReplyPromise<ClientDBInfo> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<Tally<Key>> reported, maxProtocol;
		std::vector<Tally<Standalone<ClientVersionRecord>>> versions;
		if constexpr (!Ar::isDeserializing) {
			reported = entriesOf(reportedTextTallies);
			versions = entriesOf(versionTallies);
			maxProtocol = entriesOf(maxProtocolTallies);
		}
		serializer(ar, clientCount, reported, versions, maxProtocol, knownInfoId, reply);
		if constexpr (Ar::isDeserializing) {
			reportedTextTallies = mapOf(std::move(reported));
			versionTallies = mapOf(std::move(versions));
			maxProtocolTallies = mapOf(std::move(maxProtocol));
		}
	}

private:
	// A map entry on the wire: a table of the key and the tally.
	template <class K>
	struct Tally {
		K key;
		ClientTally tally;

		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, key, tally);
		}
	};

	template <class K>
	static std::vector<Tally<K>> entriesOf(const std::map<K, ClientTally>& map) {
		std::vector<Tally<K>> entries;
		entries.reserve(map.size());
		for (const auto& [key, tally] : map)
			entries.push_back(Tally<K>{key, tally});
		return entries;
	}
	template <class K>
	static std::map<K, ClientTally> mapOf(std::vector<Tally<K>> entries) {
		std::map<K, ClientTally> map;
		for (Tally<K>& entry : entries)
			map.emplace(std::move(entry.key), std::move(entry.tally));
		return map;
	}
};
