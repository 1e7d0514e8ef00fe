// Key helpers shared by every read path: printable text, successor keys and the read-size cap.
#include "qvnclient/types/Key.h"

#include <cstring>

#include "flow/trace/Traceable.h"
#include "qvnclient/knobs/KnobCollections.h"

std::string printable(StringRef bytes) {
	return toPrintable(bytes.toStringView());
}

std::string printable(const Optional<StringRef>& bytes) {
	return bytes.present() ? printable(bytes.get()) : "[not set]";
}

std::string printable(const Optional<Standalone<StringRef>>& bytes) {
	return bytes.present() ? printable(StringRef(bytes.get())) : "[not set]";
}

KeyRef keyAfter(const KeyRef& key, Arena& arena) {
	if (key == "\xff\xff"_sr) return key;
	auto* bytes = new (arena) uint8_t[key.size() + 1];
	if (key.size()) std::memcpy(bytes, key.begin(), key.size());
	bytes[key.size()] = 0;
	return KeyRef(bytes, key.size() + 1);
}

Key keyAfter(const KeyRef& key) {
	Arena arena(key.size() + 1);
	KeyRef after = keyAfter(key, arena);
	return Key(after, arena);
}

int64_t readKeySizeLimit(const KeyRef& key) {
	return key.startsWith("\xff"_sr) ? CLIENT_KNOBS->SYSTEM_KEY_SIZE_LIMIT : CLIENT_KNOBS->KEY_SIZE_LIMIT + 8;
}

KeyRef limitKeyLength(const KeyRef& key) {
	const int64_t limit = readKeySizeLimit(key);
	return key.size() > limit ? key.substr(0, int(limit + 1)) : key;
}
