// KeyValueStoreType: the storage engine of a storage server, a 32-bit number with a name table.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"

// code, enumerator, printed name
#define QVN_STORAGE_ENGINES(X)                                                                                         \
	X(0, SSD_BTREE_V1, "ssd-1")                                                                                        \
	X(1, MEMORY, "memory")                                                                                             \
	X(2, SSD_BTREE_V2, "ssd-2")                                                                                        \
	X(3, SSD_REDWOOD_V1, "ssd-marlin-1")                                                                               \
	X(4, MEMORY_RADIXTREE, "memory-radixtree-beta")                                                                    \
	X(5, SSD_ROCKSDB_V1, "ssd-rocksdb-v1")                                                                             \
	X(6, SSD_SHARDED_ROCKSDB, "ssd-sharded-rocksdb")                                                                   \
	X(7, NONE, "none")

struct KeyValueStoreType {
	static constexpr FileIdentifier file_identifier = 6560359;

	enum StoreType : uint32_t {
#define QVN_ENGINE_ENUM(code, name, text) name = code,
		QVN_STORAGE_ENGINES(QVN_ENGINE_ENUM)
#undef QVN_ENGINE_ENUM
		    END
	};

	KeyValueStoreType() : type(END) {}
	// Numbers above the end marker become the end marker.
	KeyValueStoreType(StoreType type) : type(type > END ? END : type) {}
	explicit KeyValueStoreType(uint32_t code) : type(code > END ? END : StoreType(code)) {}

	operator StoreType() const {
		return StoreType(type);
	}
	StoreType storeType() const {
		return StoreType(type);
	}

	// The engine's name; "unknown" for the end marker and anything else.
	static std::string getStoreTypeStr(StoreType type);
	std::string toString() const {
		return getStoreTypeStr(StoreType(type));
	}
	// Whole, case-sensitive name (several names for some engines); throws unknown_storage_engine.
	static KeyValueStoreType fromName(const std::string& name);

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, type);
	}

private:
	uint32_t type;
};
