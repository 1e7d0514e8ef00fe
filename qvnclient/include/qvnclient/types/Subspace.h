// Subspace: a key prefix under which keys are made from tuples. Every layer that keeps its state in
// the database addresses it through subspaces; a child subspace's keys form one contiguous range.
#pragma once

#include "flow/memory/VectorRef.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Tuple.h"

class Subspace {
public:
	// The raw prefix followed by the packed tuple; either may be empty.
	explicit Subspace(const Tuple& tuple = Tuple(), StringRef rawPrefix = StringRef());
	Subspace(const Tuple& tuple, const Standalone<VectorRef<uint8_t>>& rawPrefix);
	explicit Subspace(StringRef rawPrefix);
	virtual ~Subspace() = default;

	// The prefix, sharing this subspace's arena.
	virtual Key key() const;
	virtual bool contains(KeyRef key) const;
	// The prefix followed by the packed tuple.
	virtual Key pack(const Tuple& tuple = Tuple()) const;
	// The tuple after the prefix; key_not_in_subspace when the key is not under it.
	virtual Tuple unpack(KeyRef key) const;
	// Every key under the prefix followed by the packed tuple (the prefix itself excluded).
	virtual KeyRange range(const Tuple& tuple = Tuple()) const;
	virtual Subspace get(const Tuple& tuple) const;
	// get() through the virtual table, so a derived class's get() changes both.
	virtual Subspace child(const Tuple& tuple) const { return get(tuple); }

	// One-element forms: a byte string as BYTES, an integer as INT.
	template <class T>
	Key pack(const T& item) const {
		return pack(makeTuple(item));
	}
	template <class T>
	Subspace get(const T& item) const {
		return child(makeTuple(item));
	}

private:
	Standalone<VectorRef<uint8_t>> prefix;
};
