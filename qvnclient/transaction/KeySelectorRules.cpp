// Key selectors resolved without storage servers, and their conflict ranges.
#include "qvnclient/transaction/KeySelectorRules.h"

#include "flow/actor/Actor.h"

Optional<Key> resolveWithoutStorage(const KeySelectorRef& selector) {
	if (selector.isFirstGreaterOrEqual()) return Key(selector.getKey());
	if (selector.isFirstGreaterThan()) return keyAfter(selector.getKey());
	return {};
}

std::pair<Key, Key> selectorConflictRange(const KeySelectorRef& selector, KeyRef resolved) {
	const Key s = selector.orEqual ? keyAfter(selector.getKey()) : Key(selector.getKey());
	if (selector.offset <= 0) return { Key(resolved), s };
	return { s, keyAfter(resolved) };
}

Future<Key> deliverConflictRange(Future<Key> resolving, KeySelector selector,
                                 Promise<std::pair<Key, Key>> conflictRange) {
	Optional<Error> err;
	try {
		const Key resolved = co_await resolving;
		conflictRange.send(selectorConflictRange(selector, resolved));
		co_return resolved;
	} catch (...) {
		err = currentError();
	}
	conflictRange.send(std::make_pair(Key(), Key()));
	throw *err;
}
