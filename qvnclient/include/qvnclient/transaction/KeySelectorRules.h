// What a transaction decides about key selectors without asking a storage server: the selectors
// that name their key directly, the direction a selector moves in, and the read conflict range a
// resolved selector implies, delivered exactly once whatever becomes of the resolution.
#pragma once

#include <utility>

#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeySelector.h"

// firstGreaterOrEqual(k) is k and firstGreaterThan(k) is k's successor, whether or not k exists;
// every other selector needs the storage servers.
Optional<Key> resolveWithoutStorage(const KeySelectorRef& selector);

// A selector moves toward lower keys when it does not include its key and counts 0 or fewer.
inline bool movesBackward(const KeySelectorRef& selector) {
	return !selector.orEqual && selector.offset <= 0;
}

// The range [first, second) that resolving `selector` to `resolved` depended on.
std::pair<Key, Key> selectorConflictRange(const KeySelectorRef& selector, KeyRef resolved);

// Passes on the key `resolving` answers, and sends its conflict range to `conflictRange`; a
// resolution that fails or is cancelled sends the empty pair, so that a commit waiting on the
// range never meets broken_promise.
Future<Key> deliverConflictRange(Future<Key> resolving, KeySelector selector,
                                 Promise<std::pair<Key, Key>> conflictRange);
