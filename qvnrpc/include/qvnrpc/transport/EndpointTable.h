// EndpointTable: the process's map from endpoint tokens to receivers. The low half of a token's
// second word is the receiver's slot, so a lookup is one index and two compares; freed slots are
// reused last-in first-out, and the first slots are reserved for well-known tokens.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/UID.h"

class NetworkMessageReceiver;
class FlowReceiver;

class EndpointTable {
public:
	static constexpr uint32_t noFreeSlot = 0xFFFFFFFF;

	explicit EndpointTable(int wellKnownEndpointCount);

	// Takes a free slot and writes its index into the low half of token's second word.
	void insert(NetworkMessageReceiver* receiver, UID& token, TaskPriority priority);
	void insertWellKnown(NetworkMessageReceiver* receiver, const UID& token, TaskPriority priority);
	// Registers the streams of one interface in adjacent slots with tokens that differ by k << 32
	// in the first word.
	void insertStreams(const NetworkAddressList& localAddresses,
	                   const std::vector<std::pair<FlowReceiver*, TaskPriority>>& streams);

	NetworkMessageReceiver* get(const UID& token) const;
	// TaskPriority::UnknownEndpoint when no slot matches.
	TaskPriority getPriority(const UID& token) const;
	// Frees the slot only while it still holds this token and receiver; well-known slots are
	// just emptied.
	void remove(const UID& token, NetworkMessageReceiver* receiver);

	int size() const { return int(data.size()); }
	int wellKnownCount() const { return wellKnownEndpointCount; }

private:
	struct Entry {
		// While the slot is free, the low half holds the next free slot.
		uint64_t tokenFirst = 0;
		// High half: the high half of the token's second word; low half: the priority.
		uint64_t tokenHighAndPriority = 0;
		NetworkMessageReceiver* receiver = nullptr;

		uint32_t nextFree() const { return uint32_t(tokenFirst); }
		void setNextFree(uint32_t index) { tokenFirst = index; }
	};

	bool matches(uint32_t index, const UID& token) const;
	void store(uint32_t index, NetworkMessageReceiver* receiver, uint64_t tokenFirst, uint64_t secondHigh,
	           TaskPriority priority);
	void grow();

	int wellKnownEndpointCount;
	std::vector<Entry> data;
	uint32_t firstFreeIndex = noFreeSlot;
};
