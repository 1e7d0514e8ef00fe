// The storage-engine name tables: one name per engine for printing, several accepted when parsing.
#include "qvnclient/types/KeyValueStoreType.h"

#include <map>

#include "flow/actor/Error.h"

std::string KeyValueStoreType::getStoreTypeStr(StoreType type) {
	switch (type) {
#define QVN_ENGINE_CASE(code, name, text)                                                                              \
	case name:                                                                                                         \
		return text;
		QVN_STORAGE_ENGINES(QVN_ENGINE_CASE)
#undef QVN_ENGINE_CASE
	default:
		return "unknown";
	}
}

KeyValueStoreType KeyValueStoreType::fromName(const std::string& name) {
	static const std::map<std::string, StoreType> names = {
	    {"ssd-1", SSD_BTREE_V1},
	    {"ssd-2", SSD_BTREE_V2},
	    {"ssd", SSD_BTREE_V2},
	    {"marlin", SSD_REDWOOD_V1},
	    {"ssd-marlin-1", SSD_REDWOOD_V1},
	    {"ssd-marlin-1-experimental", SSD_REDWOOD_V1},
	    {"ssd-rocksdb-v1", SSD_ROCKSDB_V1},
	    {"ssd-sharded-rocksdb", SSD_SHARDED_ROCKSDB},
	    {"memory", MEMORY},
	    {"memory-radixtree-beta", MEMORY_RADIXTREE},
	    {"none", NONE},
	};
	auto it = names.find(name);
	if (it == names.end()) throw unknown_storage_engine();
	return KeyValueStoreType(it->second);
}
