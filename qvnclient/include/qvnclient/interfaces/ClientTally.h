// ClientTally: how many times clients were counted under one key of the client summary that an
// open-database request carries, with a bounded, ordered set of example clients (address and log
// group). On the wire the set is a vector of (address, text) tables in set order.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/Serializer.h"
#include "qvnrpc/transport/AddressWireForm.h"

struct ClientTally {
	int32_t count = 0;
	std::set<std::pair<NetworkAddress, Key>> examples;

	// Counts one client; its example is kept while fewer than CLIENT_EXAMPLE_AMOUNT are held.
	void add(const NetworkAddress& address, const Key& logGroup);

	bool operator==(const ClientTally& other) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			std::vector<Example> list;
			serializer(ar, count, list);
			examples.clear();
			for (Example& example : list)
				examples.emplace(example.address, std::move(example.logGroup));
		} else {
			std::vector<Example> list;
			list.reserve(examples.size());
			for (const auto& [address, logGroup] : examples)
				list.push_back(Example{address, logGroup});
			serializer(ar, count, list);
		}
	}

private:
	struct Example {
		NetworkAddress address;
		Key logGroup;

		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, address, logGroup);
		}
	};
};
