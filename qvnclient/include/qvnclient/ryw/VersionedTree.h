// The persistent treap under the write map. Every change is made at a version and touches only
// one root-to-leaf path: a node first changed at a newer version takes the change through its
// extra child, and only a node already carrying one is copied (WriteMap::updateNode). A reader
// holding an older root at an older version keeps seeing the tree as it was.
#pragma once

#include "qvnclient/ryw/PaddedKeyRef.h"
#include "qvnclient/ryw/WriteMapNode.h"

namespace VersionedTree {

using NodeRef = Reference<WriteMapNode>;

// Inserts the item, or replaces the item of an equal key (keeping its node's priority).
void insert(NodeRef& root, Version v, const WriteMapItem& item);
// Removes the item of that key, which must exist.
void remove(NodeRef& root, Version v, const PaddedKeyRef& key);
// Removes every item with begin <= key < end.
void removeRange(NodeRef& root, Version v, const PaddedKeyRef& begin, const PaddedKeyRef& end);
// Lifts the child on the side opposite `side`; the node goes down on `side`.
void rotate(NodeRef& node, Version v, bool side);

// Path to the smallest item whose key is greater than `key` (depth 0 when there is none).
void upperBound(const NodeRef& root, Version v, const PaddedKeyRef& key, TreePath& path);
// Path to the last item.
void last(const NodeRef& root, Version v, TreePath& path);
// Moves the path to the in-order successor (predecessor); the new depth, 0 when there is none.
int next(Version v, TreePath& path);
int previous(Version v, TreePath& path);

} // namespace VersionedTree
