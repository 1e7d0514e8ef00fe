// ConfigDatabaseKind: which configuration database a cluster runs, with the text forms used in
// cluster descriptions and command lines.
#pragma once

#include <cstdint>
#include <string_view>

// (kind, value, text)
#define CONFIG_DATABASE_KINDS(X)                                                                                       \
	X(DISABLED, 0, "disabled")                                                                                         \
	X(SIMPLE, 1, "simple")                                                                                             \
	X(PAXOS, 2, "paxos")

enum class ConfigDatabaseKind : uint8_t {
#define QVN_CONFIG_DATABASE_KIND(kind, value, text) kind = value,
	CONFIG_DATABASE_KINDS(QVN_CONFIG_DATABASE_KIND)
#undef QVN_CONFIG_DATABASE_KIND
};

// Exact, whole-text matches only; any other text is traced as "InvalidConfigDBString" and gives
// DISABLED, so a misspelt kind never starts a configuration database.
ConfigDatabaseKind configDatabaseKindFromText(std::string_view text);
// Empty for a value outside the enumeration (a caller's fault).
std::string_view configDatabaseKindToText(ConfigDatabaseKind kind);
