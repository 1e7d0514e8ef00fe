// RangeResultRef, the rows of one range read with how far it got, and GetRangeLimits, the row,
// minimum-row and byte budget of a range read.
#pragma once

#include "flow/actor/Assert.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/Key.h"

struct RangeResultRef : VectorRef<KeyValueRef> {
	static constexpr FileIdentifier file_identifier = 3985192;

	// The read stopped at a limit; the caller asks again from the last row.
	bool more = false;
	// How far the read looked, when it looked beyond its last row.
	Optional<KeyRef> readThrough;
	bool beginReached = false;
	bool endReached = false;

	RangeResultRef() = default;
	RangeResultRef(const VectorRef<KeyValueRef>& rows, bool more, Optional<KeyRef> readThrough = Optional<KeyRef>())
	    : VectorRef<KeyValueRef>(rows), more(more), readThrough(readThrough) {}
	RangeResultRef(Arena& arena, const RangeResultRef& copyFrom)
	    : VectorRef<KeyValueRef>(arena, copyFrom),
	      more(copyFrom.more),
	      readThrough(copyFrom.readThrough.present() ? Optional<KeyRef>(KeyRef(arena, copyFrom.readThrough.get()))
	                                                 : Optional<KeyRef>()),
	      beginReached(copyFrom.beginReached),
	      endReached(copyFrom.endReached) {}

	size_t expectedSize() const {
		return VectorRef<KeyValueRef>::expectedSize() + (readThrough.present() ? readThrough.get().size() : 0);
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, static_cast<VectorRef<KeyValueRef>&>(*this), more, readThrough, beginReached, endReached);
	}
};

using RangeResult = Standalone<RangeResultRef>;

struct GetRangeLimits {
	enum { ROW_LIMIT_UNLIMITED = -1, BYTE_LIMIT_UNLIMITED = -1 };

	int rows = ROW_LIMIT_UNLIMITED;
	int minRows = 1;
	int bytes = BYTE_LIMIT_UNLIMITED;

	GetRangeLimits() = default;
	explicit GetRangeLimits(int rowLimit) : rows(rowLimit), minRows(1), bytes(BYTE_LIMIT_UNLIMITED) {}
	GetRangeLimits(int rowLimit, int byteLimit) : rows(rowLimit), minRows(1), bytes(byteLimit) {}

	void decrement(const KeyValueRef& row) {
		if (rows != ROW_LIMIT_UNLIMITED) rows = std::max(0, rows - 1);
		minRows = std::max(0, minRows - 1);
		if (bytes != BYTE_LIMIT_UNLIMITED) bytes = std::max(0, bytes - (row.key.size() + row.value.size() + 8));
	}

	// A batch of rows: more rows than the row limit allows is a fault of the caller.
	void decrement(const VectorRef<KeyValueRef>& data) {
		if (rows != ROW_LIMIT_UNLIMITED) {
			ASSERT(data.size() <= rows);
			rows -= data.size();
		}
		minRows = std::max(0, minRows - data.size());
		if (bytes != BYTE_LIMIT_UNLIMITED) bytes = std::max(0, bytes - int(byteCost(data)));
	}
	// Whether `data` alone would end a read under these limits.
	bool limitsMetBy(const VectorRef<KeyValueRef>& data) const {
		if (hasRowLimit()) return data.size() >= rows;
		return hasByteLimit() && int64_t(byteCost(data)) >= bytes && data.size() >= minRows;
	}
	bool minRowsDone() const { return minRows == 0 && hasByteLimit(); }
	static int64_t byteCost(const VectorRef<KeyValueRef>& data) {
		int64_t cost = 0;
		for (const KeyValueRef& row : data)
			cost += row.key.size() + row.value.size() + 8;
		return cost;
	}

	bool isReached() const { return rows == 0 || (bytes == 0 && minRows == 0); }
	bool isValid() const {
		return rows >= ROW_LIMIT_UNLIMITED && bytes >= BYTE_LIMIT_UNLIMITED && minRows >= 0 &&
		       (rows == ROW_LIMIT_UNLIMITED || rows >= minRows);
	}
	bool hasRowLimit() const { return rows != ROW_LIMIT_UNLIMITED; }
	bool hasByteLimit() const { return bytes != BYTE_LIMIT_UNLIMITED; }
	bool hasSatisfiedMinRows() const { return hasByteLimit() && minRows == 0; }
	bool minRowsSatisfied() const { return hasSatisfiedMinRows(); }
};
