// The tenant handle of transactions.
#include "qvnclient/transaction/TransactionTenant.h"

#include "flow/actor/Assert.h"
#include "flow/util/BigEndian.h"

TransactionTenant::TransactionTenant(int64_t id) : idFuture(id) {}

TransactionTenant::TransactionTenant(Future<int64_t> idFuture, Optional<TenantName> name)
  : name(std::move(name)), idFuture(std::move(idFuture)) {}

int64_t TransactionTenant::id() const {
	ASSERT(idFuture.isReady());
	return idFuture.get();
}

KeyRef TransactionTenant::prefix() {
	ASSERT(idFuture.isReady());
	if (bigEndianId == -1) writeBigEndian(reinterpret_cast<uint8_t*>(&bigEndianId), uint64_t(idFuture.get()), 8);
	return KeyRef(reinterpret_cast<const uint8_t*>(&bigEndianId), 8);
}
