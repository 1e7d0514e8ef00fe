// The treap operations of the write map's tree and the node update they are built on.
#include "qvnclient/ryw/VersionedTree.h"

#include "flow/actor/DeterministicRandom.h"
#include "qvnclient/ryw/WriteMap.h"

Reference<WriteMapNode> WriteMap::newNode(uint32_t priority, const WriteMapItem& entry, Reference<WriteMapNode> left,
                                          Reference<WriteMapNode> right, Version version) {
	return Reference<WriteMapNode>(new WriteMapNode(priority, entry, std::move(left), std::move(right), version));
}

Reference<WriteMapNode> WriteMap::updateNode(const Reference<WriteMapNode>& node, bool side,
                                             const Reference<WriteMapNode>& newChild, Version v) {
	WriteMapNode* n = node.getPtr();
	if (n->childAt(side, v) == newChild) return node;
	auto copy = [&] {
		Reference<WriteMapNode> other = n->childAt(!side, v);
		return side ? newNode(n->priority, n->entry, other, newChild, v)
		            : newNode(n->priority, n->entry, newChild, other, v);
	};
	if (n->version == v) {
		if (n->hasExtra && n->extraSide != side) {
			Reference<WriteMapNode> result = copy();
			n->children[2].clear();
			return result;
		}
		n->children[n->hasExtra ? 2 : int(side)] = newChild;
		return node;
	}
	if (!n->hasExtra) {
		n->version = v;
		n->extraSide = side;
		n->children[2] = newChild;
		n->hasExtra = true;
		return node;
	}
	return copy();
}

namespace VersionedTree {

namespace {

int compareKey(const PaddedKeyRef& key, const WriteMapNode* node) {
	return key.compare(PaddedKeyRef(node->entry.key));
}

void removeRoot(NodeRef& node, Version v) {
	NodeRef left = node->childAt(false, v), right = node->childAt(true, v);
	if (!left || !right) {
		node = left ? left : right;
		return;
	}
	// The child of higher priority is lifted (the right one on a tie); the node goes down the
	// other way and the removal continues there.
	bool down = left->priority > right->priority; // true: the left child rises, the node goes right
	rotate(node, v, down);
	NodeRef child = node->childAt(down, v);
	removeRoot(child, v);
	node = WriteMap::updateNode(node, down, child, v);
}

// Drops every item at or above `begin`.
void cutFrom(NodeRef& node, Version v, const PaddedKeyRef& begin) {
	if (!node) return;
	if (compareKey(begin, node.getPtr()) <= 0) {
		NodeRef left = node->childAt(false, v);
		cutFrom(left, v, begin);
		node = std::move(left);
	} else {
		NodeRef right = node->childAt(true, v);
		cutFrom(right, v, begin);
		node = WriteMap::updateNode(node, true, right, v);
	}
}

// Drops every item below `end`.
void cutBelow(NodeRef& node, Version v, const PaddedKeyRef& end) {
	if (!node) return;
	if (compareKey(end, node.getPtr()) > 0) {
		NodeRef right = node->childAt(true, v);
		cutBelow(right, v, end);
		node = std::move(right);
	} else {
		NodeRef left = node->childAt(false, v);
		cutBelow(left, v, end);
		node = WriteMap::updateNode(node, false, left, v);
	}
}

} // namespace

void rotate(NodeRef& node, Version v, bool side) {
	NodeRef riser = node->childAt(!side, v);
	NodeRef lowered = WriteMap::updateNode(node, !side, riser->childAt(side, v), v);
	node = WriteMap::updateNode(riser, side, lowered, v);
}

void insert(NodeRef& root, Version v, const WriteMapItem& item) {
	if (!root) {
		root = WriteMap::newNode(deterministicRandom()->rawUInt32(), item, {}, {}, v);
		return;
	}
	int c = compareKey(PaddedKeyRef(item.key), root.getPtr());
	if (c == 0) {
		root = WriteMap::newNode(root->priority, item, root->childAt(false, v), root->childAt(true, v), v);
		return;
	}
	bool side = c > 0;
	NodeRef child = root->childAt(side, v);
	insert(child, v, item);
	root = WriteMap::updateNode(root, side, child, v);
	if (child->priority > root->priority) rotate(root, v, !side);
}

void remove(NodeRef& root, Version v, const PaddedKeyRef& key) {
	if (!root) ASSERT(false);
	int c = compareKey(key, root.getPtr());
	if (c == 0) {
		removeRoot(root, v);
		return;
	}
	bool side = c > 0;
	NodeRef child = root->childAt(side, v);
	remove(child, v, key);
	root = WriteMap::updateNode(root, side, child, v);
}

void removeRange(NodeRef& root, Version v, const PaddedKeyRef& begin, const PaddedKeyRef& end) {
	if (!root) return;
	if (compareKey(end, root.getPtr()) <= 0 || compareKey(begin, root.getPtr()) > 0) {
		bool side = compareKey(begin, root.getPtr()) > 0;
		NodeRef child = root->childAt(side, v);
		removeRange(child, v, begin, end);
		root = WriteMap::updateNode(root, side, child, v);
		return;
	}
	// begin <= key < end: the node goes, and each subtree loses the part inside the range.
	if (compareKey(begin, root.getPtr()) < 0) {
		NodeRef left = root->childAt(false, v);
		cutFrom(left, v, begin);
		root = WriteMap::updateNode(root, false, left, v);
	}
	NodeRef right = root->childAt(true, v);
	cutBelow(right, v, end);
	root = WriteMap::updateNode(root, true, right, v);
	removeRoot(root, v);
}

void upperBound(const NodeRef& root, Version v, const PaddedKeyRef& key, TreePath& path) {
	path.clear();
	int found = 0;
	for (WriteMapNode* n = root.getPtr(); n;) {
		path.push(n);
		bool right = compareKey(key, n) >= 0;
		if (!right) found = path.size();
		n = n->childAt(right, v).getPtr();
	}
	path.resize(found);
}

void last(const NodeRef& root, Version v, TreePath& path) {
	path.clear();
	for (WriteMapNode* n = root.getPtr(); n; n = n->childAt(true, v).getPtr()) path.push(n);
}

namespace {

int step(Version v, TreePath& path, bool forward) {
	ASSERT(path.size());
	if (WriteMapNode* c = path.back()->childAt(forward, v).getPtr()) {
		path.push(c);
		for (c = c->childAt(!forward, v).getPtr(); c; c = c->childAt(!forward, v).getPtr()) path.push(c);
		return path.size();
	}
	for (;;) {
		WriteMapNode* child = path.back();
		path.pop();
		if (!path.size()) return 0;
		if (path.back()->childAt(forward, v).getPtr() != child) return path.size();
	}
}

} // namespace

int next(Version v, TreePath& path) {
	return step(v, path, true);
}

int previous(Version v, TreePath& path) {
	return step(v, path, false);
}

} // namespace VersionedTree
