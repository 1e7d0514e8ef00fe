// The operations a read-your-writes transaction buffers at one key: `BufferedOp` (a value and a
// mutation type; a SetValue without value means the key is cleared) and `OpStack`, the ops of one
// key from first (bottom) to last (top). The first op is kept inline; a vector is allocated only
// when a second op stays unmerged.
#pragma once

#include <vector>

#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/Mutation.h"

struct BufferedOp {
	Optional<StringRef> value;
	uint8_t type = MutationRef::NoOp;

	BufferedOp() = default;
	BufferedOp(Optional<StringRef> value, uint8_t type) : value(value), type(type) {}

	bool operator==(const BufferedOp& other) const { return type == other.type && value == other.value; }
};

class OpStack {
public:
	OpStack() = default;
	explicit OpStack(const BufferedOp& op) : first(op), empty_(false) {}

	bool empty() const { return empty_; }
	int size() const { return empty_ ? 0 : 1 + int(overflow.size()); }
	const BufferedOp& at(int i) const { return i == 0 ? first : overflow[i - 1]; }
	const BufferedOp& top() const { return overflow.empty() ? first : overflow.back(); }

	void reset(const BufferedOp& op) {
		first = op;
		overflow.clear();
		empty_ = false;
	}
	void push(const BufferedOp& op) {
		if (empty_) {
			reset(op);
			return;
		}
		overflow.push_back(op);
	}
	void replaceTop(const BufferedOp& op) {
		if (overflow.empty()) first = op;
		else overflow.back() = op;
	}

	// A dependent stack needs the stored value to give the key's value.
	bool isDependent() const;

	bool operator==(const OpStack& other) const;

private:
	BufferedOp first;
	std::vector<BufferedOp> overflow;
	bool empty_ = true;
};
