// IEventFD: an eventfd watched by the network's reactor. Other threads or the kernel write to
// it; read delivers, on the network thread, the sum written since the previous read.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"

class IEventFD : public ThreadUnsafeReferenceCounted<IEventFD> {
public:
	virtual ~IEventFD() = default;
	virtual int getFD() = 0;
	virtual Future<int64_t> read() = 0;
};
