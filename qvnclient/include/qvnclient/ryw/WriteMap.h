// The write map of a read-your-writes transaction: what it has written, key by key. The folding
// of buffered operations is static: it needs no map, and servers apply committed atomic
// operations with `resolveOps` too.
#pragma once

#include "flow/memory/Arena.h"
#include "qvnclient/ryw/BufferedOp.h"

class WriteMap {
public:
	// `newEntry` folded over `existing`; throws operation_failed for a combination that cannot fold.
	static BufferedOp mergeOps(const BufferedOp& existing, const BufferedOp& newEntry, Arena& arena);
	// Pushes `op` onto a non-empty stack, folding it into the top op where the result is one op.
	static void pushOp(OpStack& stack, const BufferedOp& op, Arena& arena);
	// The value the stack gives over `value` (absent: the key does not exist) as a SetValue, or
	// the single independent op itself.
	static BufferedOp resolveOps(const OpStack& stack, const Optional<StringRef>& value, Arena& arena);
};
