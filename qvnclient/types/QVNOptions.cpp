// Fills the seven option and code tables during static initialisation, in this order: network,
// database and transaction options, streaming modes, mutation types, conflict-range types, error
// predicates. Rows go in table order, so a later row with the same code replaces the earlier one.
#include "qvnclient/types/QVNOptions.h"

#define QVN_OPTION_INSERT(code, name, kind, text, flags, defaultFor, comment)                                          \
	table.insert(Table::name, OptionInfo(#name, comment, text, ParameterKind::kind != ParameterKind::None,             \
	                                     ((flags)&OptionFlag::Hidden) != 0, ((flags)&OptionFlag::Persistent) != 0,     \
	                                     ((flags)&OptionFlag::Sensitive) != 0, defaultFor, ParameterKind::kind));

#define QVN_FILL_TABLE(ClassName, ROWS)                                                                                \
	OptionInfoMap<ClassName> ClassName::optionInfo = [] {                                                              \
		using Table = ClassName;                                                                                       \
		OptionInfoMap<ClassName> table;                                                                                \
		ROWS(QVN_OPTION_INSERT)                                                                                        \
		return table;                                                                                                  \
	}();

// Definition order within one unit is initialisation order.
QVN_FILL_TABLE(QVNNetworkOptions, QVN_NETWORK_OPTION_ROWS)
QVN_FILL_TABLE(QVNDatabaseOptions, QVN_DATABASE_OPTION_ROWS)
QVN_FILL_TABLE(QVNTransactionOptions, QVN_TRANSACTION_OPTION_ROWS)
QVN_FILL_TABLE(QVNStreamingModes, QVN_STREAMING_MODE_ROWS)
QVN_FILL_TABLE(QVNMutationTypes, QVN_MUTATION_TYPE_ROWS)
QVN_FILL_TABLE(QVNConflictRangeTypes, QVN_CONFLICT_RANGE_TYPE_ROWS)
QVN_FILL_TABLE(QVNErrorPredicates, QVN_ERROR_PREDICATE_ROWS)
