// Names of the knob types as the knob tables write them.
#include "qvnclient/knobs/KnobCatalogue.h"

const char* knobKindName(KnobKind kind) {
	switch (kind) {
	case KnobKind::Int:
		return "int";
	case KnobKind::Int64:
		return "int64";
	case KnobKind::Double:
		return "double";
	case KnobKind::Bool:
		return "bool";
	case KnobKind::String:
		return "string";
	}
	return "";
}
