// The out-of-line part of the actor support: what happens to an error that escapes a
// fire-and-forget actor, which has nobody to deliver it to.
#include "flow/actor/Actor.h"

#include "flow/trace/Trace.h"

void Uncancellable::promise_type::unhandled_exception() noexcept {
	TraceEvent(SevWarnAlways, "UncancellableActorError").error(currentError());
}
