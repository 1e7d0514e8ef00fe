// The write map of a read-your-writes transaction: every uncommitted set, clear, atomic operation
// and versionstamped write, the declared write conflict ranges and the ranges a versionstamped key
// makes unreadable. The key space from "" to "\xff\xff" is cut into segments: the single key of an
// item with operations, or a stretch that is unmodified or cleared; each also says whether it is a
// write conflict and whether it is unreadable. The items live in a persistent versioned tree, so
// an iterator opened for a read keeps its view while the transaction goes on writing.
//
// The folding of buffered operations is static: it needs no map, and servers apply committed
// atomic operations with `resolveOps` too.
#pragma once

#include "flow/memory/Arena.h"
#include "qvnclient/ryw/BufferedOp.h"
#include "qvnclient/ryw/PaddedKeyRef.h"
#include "qvnclient/ryw/VersionedTree.h"
#include "qvnclient/ryw/WriteMapNode.h"
#include "qvnclient/types/KeyRange.h"

enum SegmentKind { UnmodifiedRange = 0, ClearedRange = 1, IndependentOp = 2, DependentOp = 3 };

class WriteMap {
public:
	class iterator {
	public:
		iterator() = default;
		// Freezes the map's current (root, version) for this view and moves the map's writers on
		// to the next version, so later writes never disturb it.
		explicit iterator(WriteMap* map) : root(map->root), ver(map->version) { ++map->version; }

		// Positions on the segment holding `key` (the last segment for the end of allKeys).
		void seek(const StringRef& key);
		iterator& operator++();
		iterator& operator--();

		SegmentKind type() const;
		bool is_operation() const { return !onRange; }
		bool is_cleared_range() const { return onRange && item().range_cleared; }
		bool is_unmodified_range() const { return onRange && !item().range_cleared; }
		bool is_conflict_range() const { return onRange ? item().range_conflict : item().key_conflict; }
		bool is_unreadable() const { return onRange ? item().range_unreadable : item().key_unreadable; }
		bool is_independent() const;
		PaddedKeyRef beginKey() const;
		PaddedKeyRef endKey() const;
		const OpStack& op() const;

		// The segment's item, and whether the segment begins at that item's key itself.
		const WriteMapItem& item() const { return path.at(beginDepth)->entry; }
		const WriteMapItem& nextItem() const { return path.at(endDepth)->entry; }
		bool startsAtItem() const { return !onRange || item().stack.empty(); }
		// Same segment of the same view: same item node, depth and side.
		bool sameSegment(const iterator& other) const {
			return onRange == other.onRange && beginDepth == other.beginDepth &&
			       path.at(beginDepth) == other.path.at(other.beginDepth);
		}

	private:
		friend class WriteMap;
		void rebind(const Reference<WriteMapNode>& r, Version v) {
			root = r;
			ver = v;
		}
		void release() { root.clear(); }

		Reference<WriteMapNode> root;
		Version ver = 0;
		int beginDepth = 0;
		int endDepth = 0;
		TreePath path;
		bool onRange = false;
	};

	explicit WriteMap(Arena* arena);
	WriteMap(WriteMap&& other) noexcept { *this = std::move(other); }
	WriteMap& operator=(WriteMap&& other) noexcept;
	WriteMap(const WriteMap&) = delete;
	WriteMap& operator=(const WriteMap&) = delete;

	bool empty() const { return empty_; }

	// A set, atomic operation, versionstamped key or versionstamped value at one key. Every merge
	// happens before the tree changes, so operation_failed leaves the map as it was.
	void recordWrite(const StringRef& key, uint8_t type, const StringRef& param, bool addConflict);
	void clear(const KeyRangeRef& keys, bool addConflict);
	// Clears the range and keeps every key's conflict state as it was.
	void clearNoConflict(const KeyRangeRef& keys);
	void addConflictRange(const KeyRangeRef& keys);
	// Makes the range unmodified, not conflict and unreadable: the keys a versionstamped key may land on.
	void addUnmodifiedAndUnreadableRange(const KeyRangeRef& keys);
	// One "WriteMapDump" trace event per segment.
	void traceContents();

	// `newEntry` folded over `existing`; throws operation_failed for a combination that cannot fold.
	static BufferedOp mergeOps(const BufferedOp& existing, const BufferedOp& newEntry, Arena& arena);
	// Pushes `op` onto a non-empty stack, folding it into the top op where the result is one op.
	static void pushOp(OpStack& stack, const BufferedOp& op, Arena& arena);
	// The value the stack gives over `value` (absent: the key does not exist) as a SetValue, or
	// the single independent op itself.
	static BufferedOp resolveOps(const OpStack& stack, const Optional<StringRef>& value, Arena& arena);

	// A new tree node (count 1) holding a copy of `entry`.
	static Reference<WriteMapNode> newNode(uint32_t priority, const WriteMapItem& entry, Reference<WriteMapNode> left,
	                                       Reference<WriteMapNode> right, Version version);
	// Replaces the child of `side` of `node` by `newChild` at version `v`; returns the node to put
	// in place of `node`: itself, changed in place or not at all, or a copy.
	static Reference<WriteMapNode> updateNode(const Reference<WriteMapNode>& node, bool side,
	                                          const Reference<WriteMapNode>& newChild, Version v);

private:
	enum class RangeWrite { Clear, ClearNoConflict, Unreadable };
	void rangeWrite(const KeyRangeRef& keys, RangeWrite kind);
	void rebindScratch() {
		scratch.rebind(root, version);
	}

	Arena* arena = nullptr;
	bool empty_ = true;
	Reference<WriteMapNode> root;
	Version version = 0;
	iterator scratch;
};
