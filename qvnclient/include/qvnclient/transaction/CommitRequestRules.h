// What the commit path does to a transaction's commit request without the cluster: its size, the
// tenant prefix on the copy it sends, the versionstamp of a committed transaction and the map of
// conflicting read ranges built from a conflict reply.
#pragma once

#include <cstdint>
#include <memory>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/database/CoalescedKeyRangeMap.h"
#include "qvnclient/interfaces/CommitTransaction.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"

// 44 bytes per mutation plus both parameters.
size_t mutationsSize(const VectorRef<MutationRef>& mutations);
// 24 bytes per range plus both keys.
size_t rangesSize(const VectorRef<KeyRangeRef>& ranges);
// The mutations and both conflict-range lists.
size_t requestSize(const CommitBodyRef& body);

// Puts `prefix` in front of every key of the request's mutations and conflict ranges, except
// "\xff/metadataVersion", which belongs to no tenant. A versionstamped key's placeholder offset
// moves with its key; a cleared range's end is prefixed too.
void applyTenantPrefix(CommitTransactionRequest& request, KeyRef prefix);

// The 10-byte versionstamp of a committed transaction: the version, then its batch index,
// big-endian.
Standalone<StringRef> makeVersionstamp(Version version, uint16_t batchIndex);

// The conflicting-keys map of a conflict reply: "1" over each read range whose index the reply
// names (as the transaction wrote it, without the tenant prefix the sent copy carried), "0"
// elsewhere below "\xff\xff\xff". `sentReadRanges` are the read conflict ranges as sent;
// `prefix` the tenant prefix applied to them, if any.
std::shared_ptr<CoalescedKeyRangeMap<Value>> conflictingKeysOf(const VectorRef<KeyRangeRef>& sentReadRanges,
                                                              const VectorRef<int>& indices,
                                                              Optional<KeyRef> prefix);
