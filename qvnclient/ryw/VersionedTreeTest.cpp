// Padded keys, the node update and the persistent treap, by example.
#include "qvnclient/ryw/VersionedTree.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/ryw/WriteMap.h"

namespace {

using NodeRef = Reference<WriteMapNode>;

int sign(int c) {
	return c < 0 ? -1 : c > 0 ? 1 : 0;
}

WriteMapItem itemAt(StringRef key) {
	return WriteMapItem(key, OpStack(), false, false, false, false, false);
}

NodeRef leaf(const char* key, Version v, uint32_t priority = 0) {
	return WriteMap::newNode(priority, itemAt(StringRef(reinterpret_cast<const uint8_t*>(key), int(strlen(key)))), {},
	                         {}, v);
}

std::vector<std::string> keysAt(const NodeRef& root, Version v) {
	std::vector<std::string> keys;
	TreePath path;
	VersionedTree::upperBound(root, v, PaddedKeyRef(""_sr), path); // the trees here hold no ""
	for (int depth = path.size(); depth; depth = VersionedTree::next(v, path))
		keys.push_back(path.back()->entry.key.toString());
	return keys;
}

} // namespace

// Padded-key equality and order agree with those of the materialised keys for every pair of base
// keys of one to three bytes over 00, 01, 7f, 80, ff, each with 0 and 1 implied zero bytes.
TEST_CASE("/qvnclient/PaddedKeyRef/agreesWithMaterialisedKeys") {
	const uint8_t bytes[] = { 0x00, 0x01, 0x7f, 0x80, 0xff };
	std::vector<std::string> bases;
	for (uint8_t a : bytes) {
		bases.push_back(std::string(1, char(a)));
		for (uint8_t b : bytes) {
			bases.push_back(std::string{ char(a), char(b) });
			for (uint8_t c : bytes) bases.push_back(std::string{ char(a), char(b), char(c) });
		}
	}
	ASSERT_EQ(bases.size(), 155u);
	std::vector<PaddedKeyRef> padded;
	std::vector<std::string> written;
	for (int extra = 0; extra < 2; ++extra) {
		for (const std::string& b : bases) {
			padded.emplace_back(StringRef(b), extra);
			written.push_back(b + std::string(size_t(extra), '\0'));
		}
	}
	for (size_t i = 0; i < padded.size(); ++i) {
		ASSERT(padded[i].materialize() == StringRef(written[i]));
		for (size_t j = 0; j < padded.size(); ++j) {
			ASSERT_EQ(padded[i] == padded[j], written[i] == written[j]);
			ASSERT_EQ(sign(padded[i].compare(padded[j])), sign(StringRef(written[i]).compare(StringRef(written[j]))));
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/PaddedKeyRef/bounds") {
	Arena arena;
	const StringRef k = "k"_sr;
	struct Case {
		PaddedKeyRef a, b;
		int expected;
	};
	const Case cases[] = {
		{ { k, 1 }, { "k\x00"_sr, 0 }, 0 },
		{ { k, 2 }, { "k\x00"_sr, 0 }, 1 },
		{ { k, 2 }, { "k\x00\x01"_sr, 0 }, -1 },
		{ { k, 0 }, { k, 1 }, -1 },
		{ { ""_sr, 1 }, { "\x00"_sr, 0 }, 0 },
		{ { "a"_sr, 3 }, { "b"_sr, 0 }, -1 },
	};
	for (const Case& c : cases) {
		ASSERT_EQ(sign(c.a.compare(c.b)), c.expected);
		ASSERT_EQ(sign(c.b.compare(c.a)), -c.expected);
	}
	ASSERT(PaddedKeyRef(k, 2).toArenaOrRef(arena) == "k\x00\x00"_sr);
	ASSERT(PaddedKeyRef(k).toArenaOrRef(arena).begin() == k.begin());
	ASSERT_EQ(errorCodeOf([&] { PaddedKeyRef(k, 1).toKeyRef(); }), error_code_internal_error);
	co_return Void();
}

// The node update: in place while the node was made or first changed at this version, a copy once
// it carries a change from another version or of the other side.
TEST_CASE("/qvnclient/WriteMap/updateNode") {
	NodeRef a = leaf("a", 1), b = leaf("b", 1), c = leaf("c", 1);

	// Same child, or empty for empty: the node itself, unchanged.
	NodeRef n = leaf("n", 4);
	ASSERT(WriteMap::updateNode(n, false, NodeRef(), 4) == n);
	ASSERT(!n->hasExtra);

	// Made at 4, changed at 4 on both sides any number of times: in place, never an extra child.
	for (const NodeRef& child : { a, b, c }) {
		ASSERT(WriteMap::updateNode(n, false, child, 4) == n);
		ASSERT(WriteMap::updateNode(n, true, child, 4) == n);
	}
	ASSERT(!n->hasExtra && n->children[0] == c && n->children[1] == c);

	// Made at 5, right child replaced at 8: in place, old child still seen at 7.
	NodeRef m = WriteMap::newNode(7, itemAt("m"_sr), a, b, 5);
	ASSERT(WriteMap::updateNode(m, true, c, 8) == m);
	ASSERT(m->version == 8 && m->childAt(true, 7) == b && m->childAt(true, 8) == c);
	// A second change of the same side at 8 overwrites the extra child.
	ASSERT(WriteMap::updateNode(m, true, a, 8) == m);
	ASSERT(m->childAt(true, 8) == a && m->childAt(true, 7) == b);
	// The other side at 8: a copy holding the new child and the extra child; the old node loses
	// its extra child but still gives its old children.
	NodeRef copy = WriteMap::updateNode(m, false, c, 8);
	ASSERT(copy != m && copy->priority == 7 && copy->version == 8 && !copy->hasExtra);
	ASSERT(copy->childAt(false, 8) == c && copy->childAt(true, 8) == a);
	ASSERT(!m->children[2] && m->childAt(false, 6) == a && m->childAt(true, 6) == b);

	// Changed at 8, changed again at 9: a copy; the old node keeps its change at 8.
	NodeRef p = WriteMap::newNode(3, itemAt("p"_sr), a, b, 5);
	WriteMap::updateNode(p, true, c, 8);
	NodeRef later = WriteMap::updateNode(p, false, c, 9);
	ASSERT(later != p && later->childAt(false, 9) == c && later->childAt(true, 9) == c);
	ASSERT(p->childAt(true, 8) == c && p->childAt(false, 8) == a);

	// Versions compare signed.
	NodeRef q = WriteMap::newNode(1, itemAt("q"_sr), a, b, -5);
	ASSERT(WriteMap::updateNode(q, false, c, -2) == q);
	ASSERT(q->childAt(false, -3) == a && q->childAt(false, -2) == c);
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/versionedTree") {
	const char* names[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" };
	NodeRef root;
	for (const char* name : names) VersionedTree::insert(root, 1, itemAt(StringRef(std::string_view(name))));
	const NodeRef reader = root;
	const std::vector<std::string> all = keysAt(reader, 1);
	ASSERT_EQ(all.size(), 10u);

	// Changes at version 2 leave the view at version 1 untouched.
	WriteMapItem replaced = itemAt("e"_sr);
	replaced.range_cleared = true;
	uint32_t priorityOfE = 0;
	{
		TreePath path;
		VersionedTree::upperBound(root, 1, PaddedKeyRef("d"_sr), path);
		priorityOfE = path.back()->priority;
	}
	VersionedTree::insert(root, 2, replaced);
	VersionedTree::insert(root, 2, itemAt("ea"_sr));
	VersionedTree::remove(root, 2, PaddedKeyRef("b"_sr));
	VersionedTree::removeRange(root, 2, PaddedKeyRef("g"_sr), PaddedKeyRef("i"_sr));
	ASSERT(keysAt(reader, 1) == all);
	ASSERT((keysAt(root, 2) == std::vector<std::string>{ "a", "c", "d", "e", "ea", "f", "i", "j" }));
	{
		// The replaced item keeps its node's priority; the old view still has the old payload.
		TreePath path;
		VersionedTree::upperBound(root, 2, PaddedKeyRef("d"_sr), path);
		ASSERT(path.back()->entry.range_cleared && path.back()->priority == priorityOfE);
		VersionedTree::upperBound(reader, 1, PaddedKeyRef("d"_sr), path);
		ASSERT(!path.back()->entry.range_cleared);
	}

	// removeRange takes an item equal to begin, keeps one equal to end; (k, 1) as the end takes k
	// and keeps k followed by a zero byte.
	NodeRef r;
	for (StringRef key : { "k"_sr, "k\x00"_sr, "l"_sr, "m"_sr }) VersionedTree::insert(r, 3, itemAt(key));
	VersionedTree::removeRange(r, 4, PaddedKeyRef("l"_sr), PaddedKeyRef("m"_sr));
	VersionedTree::removeRange(r, 4, PaddedKeyRef("a"_sr), PaddedKeyRef("k"_sr, 1));
	ASSERT((keysAt(r, 4) == std::vector<std::string>{ std::string("k\0", 2), "m" }));

	// Removing an absent key is an internal error.
	ASSERT_EQ(errorCodeOf([&] { VersionedTree::remove(r, 5, PaddedKeyRef("zz"_sr)); }), error_code_internal_error);

	// With equal priorities, removing a node with two children lifts its right child.
	NodeRef tie = WriteMap::newNode(5, itemAt("m"_sr), leaf("l", 6, 5), leaf("n", 6, 5), 6);
	VersionedTree::remove(tie, 7, PaddedKeyRef("m"_sr));
	ASSERT(tie->entry.key == "n"_sr && tie->childAt(false, 7)->entry.key == "l"_sr);
	co_return Void();
}
