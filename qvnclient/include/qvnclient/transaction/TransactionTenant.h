// TransactionTenant: the tenant handle a transaction's attempts and requests share: the tenant's
// optional name, the future of its id (looked up once per handle) and the id's 8-byte big-endian
// key prefix, computed on first use.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/memory/Standalone.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/types/Key.h"

using TenantName = Standalone<StringRef>;

class TransactionTenant : public ThreadUnsafeReferenceCounted<TransactionTenant> {
public:
	// A tenant whose id is known.
	explicit TransactionTenant(int64_t id);
	// A tenant whose id is still being looked up; the future is taken over.
	TransactionTenant(Future<int64_t> idFuture, Optional<TenantName> name);

	// The id of a ready id future (internal_error before), or the lookup's error.
	int64_t id() const;
	// The id's 8 bytes, big-endian; valid while this handle lives.
	KeyRef prefix();

	Optional<TenantName> name;
	Future<int64_t> idFuture;
	// The id in big-endian byte order; -1 until prefix() first runs.
	int64_t bigEndianId = -1;
};
