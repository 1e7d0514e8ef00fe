// The write map's items and the node of its persistent versioned tree. A node answers for its
// children as seen at a version: it can take one change of one child in place (the extra child,
// visible from `version` on) while older readers keep seeing slots 0 and 1. `TreePath` is the
// fixed-size stack of nodes from the root down to a position.
#pragma once

#include <cstdint>

#include "flow/actor/Assert.h"
#include "flow/memory/FastAlloc.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Reference.h"
#include "qvnclient/ryw/BufferedOp.h"
#include "qvnclient/types/Version.h"

// One key of the write map: its operations and the state of the keys after it up to the next
// item (from the key itself when the stack is empty, from the key plus a zero byte otherwise).
struct WriteMapItem {
	StringRef key; // not owned: lives in the transaction's arena
	OpStack stack;
	bool range_cleared = false;
	bool range_conflict = false;
	bool key_conflict = false;
	bool range_unreadable = false;
	bool key_unreadable = false;

	WriteMapItem() = default;
	WriteMapItem(StringRef key, OpStack stack, bool rangeCleared, bool rangeConflict, bool keyConflict,
	             bool rangeUnreadable, bool keyUnreadable)
	  : key(key), stack(std::move(stack)), range_cleared(rangeCleared), range_conflict(rangeConflict),
	    key_conflict(keyConflict), range_unreadable(rangeUnreadable), key_unreadable(keyUnreadable) {}
};

struct WriteMapNode : ThreadUnsafeReferenceCounted<WriteMapNode>, FastAllocated<WriteMapNode> {
	uint32_t priority = 0;
	Reference<WriteMapNode> children[3]; // smaller keys, greater keys, the extra child
	Version version = 0;
	bool hasExtra = false;
	bool extraSide = false;
	WriteMapItem entry;

	WriteMapNode(uint32_t priority, const WriteMapItem& entry, Reference<WriteMapNode> left,
	             Reference<WriteMapNode> right, Version version)
	  : priority(priority), children{ std::move(left), std::move(right), {} }, version(version), entry(entry) {}
	~WriteMapNode() {
		children[2].clear();
		children[1].clear();
		children[0].clear();
	}

	// The child of `side` as seen at version `v`.
	const Reference<WriteMapNode>& childAt(bool side, Version v) const {
		if (hasExtra && version <= v && extraSide == side) return children[2];
		return children[side];
	}
};

// Nodes from the root down to a position. Slots above the depth keep their nodes, so a path cut
// back to a shallower position can be lengthened again to a depth it held before. The nodes are
// not counted: the owner of the path holds the root it descended from.
class TreePath {
public:
	static constexpr int N = 96;

	int size() const { return size_; }
	WriteMapNode* back() const { return nodes[size_ - 1]; }
	WriteMapNode* at(int depth) const { return nodes[depth - 1]; } // depth counts from 1
	void push(WriteMapNode* node) {
		nodes[size_++] = node;
		UNSTOPPABLE_ASSERT(size_ < N);
	}
	void pop() { --size_; }
	void resize(int depth) {
		UNSTOPPABLE_ASSERT(depth < N);
		size_ = depth;
	}
	void clear() { size_ = 0; }

private:
	WriteMapNode* nodes[N] = {};
	int size_ = 0;
};
