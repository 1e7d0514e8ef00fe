// ProcessEvents: a process-wide bus of named events. Callbacks registered under names are called
// at once, on the triggering thread, when a name is triggered with a value and an error. Callbacks
// may register, drop and trigger while they run: a registration made during a trigger is first
// called after the outermost trigger ends; one dropped during a trigger is never called again.
// One thread at a time; nothing is locked.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/util/NonCopyable.h"
#include "flow/memory/StringRef.h"

namespace ProcessEvents {

using Callback = std::function<void(StringRef name, const std::any& value, const Error& error)>;

struct Registration;

// A registration that lasts as long as the handle. Names are kept as views: they must stay valid
// for the rest of the process, as literals do.
class Event : NonCopyable {
public:
	Event(StringRef name, Callback callback);
	Event(std::vector<StringRef> names, Callback callback);
	~Event();

private:
	std::unique_ptr<Registration> registration;
};

void listenForever(StringRef name, Callback callback);
// A callback that throws is an internal error: the rest of this trigger's callbacks are skipped.
void trigger(StringRef name, const std::any& value, const Error& error);

} // namespace ProcessEvents
