// The order in which both load balancers visit their alternatives: the preferred one first, then
// every other one once, going round from a random start and stepping over the preferred one's
// place. The cursor `next` runs round the ring from `start`; the walk maps it to the alternative
// to try.
#pragma once

// startDistance = (best + size - start) mod size.
inline int alternativeAtStep(int next, int start, int startDistance, int best, int size) {
	if (next == start) return best;
	if ((next + size - start) % size <= startDistance) return (next + size - 1) % size;
	return next;
}
