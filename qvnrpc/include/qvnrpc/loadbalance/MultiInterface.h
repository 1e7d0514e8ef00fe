// The alternatives of a storage request: the servers that hold one shard, nearest first. Each
// ReferencedInterface carries its distance from this client (0 same zone, 1 same data centre,
// 2 remote); building the set shuffles it and then sorts it by distance, so that servers at
// the same distance stand in random order, and counts the nearest ones. The location cache
// hands these out; the replica load balancer walks them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/util/Reference.h"
#include "qvnrpc/rpc/RequestStream.h"

template <class T>
struct ReferencedInterface : ThreadUnsafeReferenceCounted<ReferencedInterface<T>> {
	T interf;
	int8_t distance;

	ReferencedInterface(const T& interf, int8_t distance) : interf(interf), distance(distance) {}
};

template <class T>
class MultiInterface;

template <class T>
class MultiInterface<ReferencedInterface<T>>
    : public ThreadUnsafeReferenceCounted<MultiInterface<ReferencedInterface<T>>> {
public:
	using Alternative = Reference<ReferencedInterface<T>>;

	explicit MultiInterface(std::vector<Alternative> servers) : alternatives(std::move(servers)) {
		for (int i = int(alternatives.size()) - 1; i > 0; --i)
			std::swap(alternatives[i], alternatives[deterministicRandom()->uniformInt(0, i + 1)]);
		std::stable_sort(alternatives.begin(), alternatives.end(),
		                 [](const Alternative& a, const Alternative& b) { return a->distance < b->distance; });
		nearestCount = 0;
		while (nearestCount < int(alternatives.size()) &&
		       alternatives[nearestCount]->distance == alternatives[0]->distance)
			++nearestCount;
	}
	virtual ~MultiInterface() = default;

	int size() const { return int(alternatives.size()); }
	// How many leading alternatives share the nearest distance.
	int countBest() const { return nearestCount; }
	template <class Request, bool P>
	const RequestStream<Request, P>& get(int index, RequestStream<Request, P> T::*channel) const {
		return alternatives[index]->interf.*channel;
	}
	const T& getInterface(int index) const { return alternatives[index]->interf; }
	int8_t getDistance(int index) const { return alternatives[index]->distance; }
	const Alternative& alternative(int index) const { return alternatives[index]; }

	// The first maxCount servers' short ids joined by ","; -1 for all.
	std::string description(int maxCount = -1) const {
		if (alternatives.empty()) return "[no items]";
		std::string text;
		const int count = maxCount < 0 ? size() : std::min(maxCount, size());
		for (int i = 0; i < count; ++i) {
			if (i) text += ",";
			text += alternatives[i]->interf.id().shortString();
		}
		return text;
	}

private:
	std::vector<Alternative> alternatives;
	int nearestCount = 0;
};

template <class T>
std::string describeAlternatives(const Reference<MultiInterface<ReferencedInterface<T>>>& alternatives,
                                 int maxCount = -1) {
	if (!alternatives) return "[no items]";
	return alternatives->description(maxCount);
}
