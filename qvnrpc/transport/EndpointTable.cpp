// The endpoint table: slots found by the index carried in each token, a last-in first-out free
// list threaded through the free slots, and the batch placement of an interface's streams.
#include "qvnrpc/transport/EndpointTable.h"

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/Endpoint.h"

namespace {
constexpr uint64_t highHalf(uint64_t word) {
	return word & 0xFFFFFFFF00000000ULL;
}
} // namespace

EndpointTable::EndpointTable(int wellKnownEndpointCount)
    : wellKnownEndpointCount(wellKnownEndpointCount), data(size_t(wellKnownEndpointCount)) {}

bool EndpointTable::matches(uint32_t index, const UID& token) const {
	const Entry& entry = data[index];
	return entry.tokenFirst == token.first() && highHalf(entry.tokenHighAndPriority) == highHalf(token.second());
}

void EndpointTable::store(uint32_t index, NetworkMessageReceiver* receiver, uint64_t tokenFirst, uint64_t secondHigh,
                          TaskPriority priority) {
	Entry& entry = data[index];
	entry.tokenFirst = tokenFirst;
	entry.tokenHighAndPriority = highHalf(secondHigh) | uint32_t(priority);
	entry.receiver = receiver;
}

void EndpointTable::grow() {
	const uint32_t oldSize = uint32_t(data.size());
	const uint32_t newSize = oldSize * 2 <= 128 ? 128 : oldSize * 2;
	data.resize(newSize);
	for (uint32_t i = oldSize; i < newSize; ++i)
		data[i].setNextFree(i + 1);
	data[newSize - 1].setNextFree(firstFreeIndex);
	firstFreeIndex = oldSize;
}

void EndpointTable::insert(NetworkMessageReceiver* receiver, UID& token, TaskPriority priority) {
	if (firstFreeIndex == noFreeSlot) grow();
	const uint32_t index = firstFreeIndex;
	firstFreeIndex = data[index].nextFree();
	token = UID(token.first(), highHalf(token.second()) | index);
	store(index, receiver, token.first(), token.second(), priority);
}

void EndpointTable::insertWellKnown(NetworkMessageReceiver* receiver, const UID& token, TaskPriority priority) {
	const uint32_t index = tokenSlot(token);
	ASSERT(index < uint32_t(wellKnownEndpointCount));
	ASSERT(data[index].receiver == nullptr);
	store(index, receiver, token.first(), token.second(), priority);
}

void EndpointTable::insertStreams(const NetworkAddressList& localAddresses,
                                  const std::vector<std::pair<FlowReceiver*, TaskPriority>>& streams) {
	const uint32_t n = uint32_t(streams.size());
	ASSERT(n > 0);

	// Rebuild the free list while looking for n adjacent free slots.
	firstFreeIndex = noFreeSlot;
	uint32_t run = 0;
	Optional<uint32_t> start;
	for (uint32_t i = uint32_t(wellKnownEndpointCount); i < data.size(); ++i) {
		if (data[i].receiver) {
			run = 0;
			continue;
		}
		data[i].setNextFree(firstFreeIndex);
		firstFreeIndex = i;
		if (!start.present() && ++run == n) {
			start = i + 1 - n;
			firstFreeIndex = data[start.get()].nextFree();
		}
	}
	if (!start.present()) {
		// The free run that ends the table (on the list, last pushed) is extended by new slots.
		data.resize(data.size() + (n - run));
		start = uint32_t(data.size()) - n;
		if (run > 0) firstFreeIndex = data[start.get()].nextFree();
	}

	const UID base = deterministicRandom()->randomUID();
	for (uint32_t k = 0; k < n; ++k) {
		const uint32_t slot = start.get() + k;
		const UID token((base.first() + (uint64_t(k) << 32)) | 1, highHalf(base.second()) | slot);
		FlowReceiver* stream = streams[k].first;
		ASSERT(!stream->endpoint.isValid());
		stream->m_isLocalEndpoint = true;
		stream->endpoint = Endpoint(localAddresses, token);
		stream->endpoint.choosePrimaryAddress();
		store(slot, stream, token.first(), base.second(), streams[k].second);
	}
}

NetworkMessageReceiver* EndpointTable::get(const UID& token) const {
	const uint32_t index = tokenSlot(token);
	if (index < uint32_t(wellKnownEndpointCount) && data[index].receiver == nullptr) {
		TraceEvent(SevWarnAlways, "WellKnownEndpointNotAdded")
		    .detail("Token", token)
		    .detail("Index", index)
		    .backtrace();
	}
	if (index < data.size() && matches(index, token)) return data[index].receiver;
	return nullptr;
}

TaskPriority EndpointTable::getPriority(const UID& token) const {
	const uint32_t index = tokenSlot(token);
	if (index >= data.size() || !matches(index, token)) return TaskPriority::UnknownEndpoint;
	const auto priority = TaskPriority(int32_t(uint32_t(data[index].tokenHighAndPriority)));
	ASSERT(priority != TaskPriority::UnknownEndpoint);
	return priority;
}

void EndpointTable::remove(const UID& token, NetworkMessageReceiver* receiver) {
	const uint32_t index = tokenSlot(token);
	if (index < uint32_t(wellKnownEndpointCount)) {
		data[index].receiver = nullptr;
		return;
	}
	if (index < data.size() && matches(index, token) && data[index].receiver == receiver) {
		data[index].receiver = nullptr;
		data[index].setNextFree(firstFreeIndex);
		firstFreeIndex = index;
	}
}
