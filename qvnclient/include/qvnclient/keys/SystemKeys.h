// The named constants of the system keyspace (generated from SystemKeyTable.h), the test that
// tells a system key from a user key, and SystemKey, a key that under the simulator refuses to
// be a prefix of another registered system key. Every component names system keys through these.
#pragma once

#include <unordered_set>

#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/keys/SystemKeyTable.h"

#define QVN_DECLARE_SYSTEM_KEY(name, literal) extern const KeyRef name;
#define QVN_DECLARE_SYSTEM_RANGE(name, begin, end) extern const KeyRangeRef name;
QVN_SYSTEM_KEYS(QVN_DECLARE_SYSTEM_KEY, QVN_DECLARE_SYSTEM_RANGE)
#undef QVN_DECLARE_SYSTEM_KEY
#undef QVN_DECLARE_SYSTEM_RANGE

// Not empty and starting with 0xFF; special keys count as system keys.
bool isSystemKey(KeyRef key);

// The set of keys registered as SystemKeys. add() accepts a key already held; a key that is
// empty, or a prefix of a held key, or that has one as its prefix, traces
// "SystemKeyPrefixConflict" (NewKey, ExistingKey) and fails with internal_error.
class SystemKeyRegistry {
public:
	SystemKeyRegistry() { keys.max_load_factor(1.0f); }
	void add(const Key& key);

private:
	struct Hash {
		size_t operator()(const Key& key) const;
	};
	std::unordered_set<Key, Hash> keys;
};

// A key that, built under the simulator, adds itself to the process's registry. Outside the
// simulator it is just the key.
struct SystemKey : Key {
	explicit SystemKey(Key key);
};
