// Defines the system key constants from the one table and keeps the simulator's registry of
// SystemKey prefixes.
#include "qvnclient/keys/SystemKeys.h"

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {
// sizeof, not strlen: several literals hold zero bytes.
template <size_t N>
KeyRef literalKey(const char (&text)[N]) {
	return KeyRef(reinterpret_cast<const uint8_t*>(text), int(N - 1));
}

// Built on first use so that SystemKeys made during start-up find it.
SystemKeyRegistry& processRegistry() {
	static SystemKeyRegistry registry;
	return registry;
}
} // namespace

#define QVN_DEFINE_SYSTEM_KEY(name, literal) const KeyRef name = literalKey(literal);
#define QVN_DEFINE_SYSTEM_RANGE(name, begin, end) const KeyRangeRef name(literalKey(begin), literalKey(end));
QVN_SYSTEM_KEYS(QVN_DEFINE_SYSTEM_KEY, QVN_DEFINE_SYSTEM_RANGE)
#undef QVN_DEFINE_SYSTEM_KEY
#undef QVN_DEFINE_SYSTEM_RANGE

size_t SystemKeyRegistry::Hash::operator()(const Key& key) const {
	return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.begin()), key.size()));
}

void SystemKeyRegistry::add(const Key& key) {
	if (keys.contains(key)) return;
	for (const Key& existing : keys) {
		if (existing.empty() || key.empty() || key.startsWith(existing) || existing.startsWith(key)) {
			TraceEvent(SevError, "SystemKeyPrefixConflict").detail("NewKey", key).detail("ExistingKey", existing);
			ASSERT(false);
		}
	}
	keys.insert(key);
}

bool isSystemKey(KeyRef key) {
	return !key.empty() && key[0] == systemKeys.begin[0];
}

SystemKey::SystemKey(Key key) : Key(std::move(key)) {
	if (g_network && g_network->isSimulated()) processRegistry().add(*this);
}
