// The type check of run-time metric fields: a field that changes type between events is reported
// and keeps its first type.
#include "flow/metrics/DynamicField.h"

#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

void DynamicFieldBase::reportTypeMismatch(const DynamicFieldBase& field, StringRef eventType, const char* newType) {
	bool simulated = g_network && g_network->isSimulated();
	TraceEvent(simulated ? SevError : SevWarnAlways, "ScopeEventFieldTypeMismatch")
	    .detail("EventType", eventType.toString())
	    .detail("FieldName", field.name().toString())
	    .detail("OldType", field.typeName())
	    .detail("NewType", newType);
}
