// Text conversions of ConfigDatabaseKind, both driven by the one table of kinds.
#include "qvnclient/knobs/ConfigDatabaseKind.h"

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"

ConfigDatabaseKind configDatabaseKindFromText(std::string_view text) {
#define QVN_CONFIG_DATABASE_KIND(kind, value, name)                                                                    \
	if (text == name) return ConfigDatabaseKind::kind;
	CONFIG_DATABASE_KINDS(QVN_CONFIG_DATABASE_KIND)
#undef QVN_CONFIG_DATABASE_KIND
	TraceEvent(SevWarnAlways, "InvalidConfigDBString");
	return ConfigDatabaseKind::DISABLED;
}

std::string_view configDatabaseKindToText(ConfigDatabaseKind kind) {
	switch (kind) {
#define QVN_CONFIG_DATABASE_KIND(kind, value, name)                                                                    \
	case ConfigDatabaseKind::kind:                                                                                     \
		return name;
		CONFIG_DATABASE_KINDS(QVN_CONFIG_DATABASE_KIND)
#undef QVN_CONFIG_DATABASE_KIND
	}
	ASSERT_WE_THINK(false);
	return {};
}
