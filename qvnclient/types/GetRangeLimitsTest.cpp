// Range-read limits by example: how rows and bytes use the budget up, the clamp at zero, and
// when a batch of rows alone meets the limits.
#include "qvnclient/types/RangeResult.h"

#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

Standalone<VectorRef<KeyValueRef>> rowsOf(const std::vector<std::pair<int, int>>& sizes) {
	Standalone<VectorRef<KeyValueRef>> rows;
	for (auto [k, v] : sizes)
		rows.push_back(rows.arena(), KeyValueRef(StringRef(rows.arena(), std::string(k, 'k')),
		                                         StringRef(rows.arena(), std::string(v, 'v'))));
	return rows;
}

} // namespace

TEST_CASE("/qvnclient/types/GetRangeLimits/decrement") {
	struct Case {
		int rows, minRows, bytes;
		std::vector<std::vector<std::pair<int, int>>> batches;
		int wantRows, wantMinRows, wantBytes;
		bool reached;
	};
	const std::vector<Case> cases = {
		{ -1, 0, 100, { { { 10, 20 } } }, -1, 0, 62, false },
		{ -1, 0, 100, { { { 10, 20 } }, { { 50, 50 } } }, -1, 0, 0, true },
		{ 10, 5, -1, { { { 1, 1 }, { 1, 1 }, { 1, 1 } } }, 7, 2, -1, false },
		{ 2, 1, -1, { { { 1, 1 }, { 1, 1 } } }, 0, 0, -1, true },
	};
	for (const Case& c : cases) {
		GetRangeLimits limits(c.rows, c.bytes);
		limits.minRows = c.minRows;
		for (const auto& batch : c.batches)
			limits.decrement(rowsOf(batch));
		ASSERT_EQ(limits.rows, c.wantRows);
		ASSERT_EQ(limits.minRows, c.wantMinRows);
		ASSERT_EQ(limits.bytes, c.wantBytes);
		ASSERT_EQ(limits.isReached(), c.reached);
	}
	GetRangeLimits two(2);
	ASSERT_EQ(errorCodeOf([&] { two.decrement(rowsOf({ { 1, 1 }, { 1, 1 }, { 1, 1 } })); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/types/GetRangeLimits/limitsMetBy") {
	struct Case {
		int rows, minRows, bytes;
		std::vector<std::pair<int, int>> data;
		bool met;
	};
	const std::vector<Case> cases = {
		{ 2, 1, -1, { { 1, 1 }, { 1, 1 } }, true },
		{ 3, 1, -1, { { 1, 1 }, { 1, 1 } }, false },
		{ -1, 3, 10, { { 10, 10 }, { 10, 10 } }, false }, // bytes met, too few rows
		{ -1, 2, 10, { { 10, 10 }, { 10, 10 } }, true },
		{ -1, 1, -1, { { 10, 10 } }, false },
	};
	for (const Case& c : cases) {
		GetRangeLimits limits(c.rows, c.bytes);
		limits.minRows = c.minRows;
		ASSERT_EQ(limits.limitsMetBy(rowsOf(c.data)), c.met);
	}
	co_return Void();
}
