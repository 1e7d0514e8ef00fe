// The option and code tables of the client interface: the record of one numbered option
// (OptionInfo), the table class (OptionInfoMap) and the seven table-owning classes whose `Option`
// enumerations (here) and `optionInfo` tables (QVNOptions.cpp) are generated from the row lists of
// the *Rows.h headers, so a row is added in one place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "qvnclient/types/NetworkOptionRows.h"
#include "qvnclient/types/DatabaseOptionRows.h"
#include "qvnclient/types/TransactionOptionRows.h"
#include "qvnclient/types/StreamingModeRows.h"
#include "qvnclient/types/MutationTypeRows.h"
#include "qvnclient/types/ConflictRangeTypeRows.h"
#include "qvnclient/types/ErrorPredicateRows.h"

enum class ParameterKind : int32_t { None = 0, String = 1, Int = 2, Bytes = 3 };

struct OptionFlag {
	static constexpr uint8_t None = 0;
	static constexpr uint8_t Hidden = 1;
	static constexpr uint8_t Persistent = 2;
	static constexpr uint8_t Sensitive = 4;
};

inline constexpr const char* NO_PARAMETER_TEXT = "Option takes no parameter";

struct OptionInfo {
	std::string name;
	std::string comment;
	std::string parameterText;
	bool takesParameter = false;
	bool hidden = false;
	// Kept by a read-your-writes transaction and applied again whenever it resets.
	bool persistent = false;
	// A persistent value held in wiped memory.
	bool sensitive = false;
	// -1, or the transaction option whose default this database option sets.
	int32_t defaultFor = -1;
	ParameterKind parameterKind = ParameterKind::None;

	OptionInfo() = default;
	OptionInfo(std::string name, std::string comment, std::string parameterText, bool takesParameter, bool hidden,
	           bool persistent, bool sensitive, int32_t defaultFor, ParameterKind parameterKind)
	    : name(std::move(name)),
	      comment(std::move(comment)),
	      parameterText(std::move(parameterText)),
	      takesParameter(takesParameter),
	      hidden(hidden),
	      persistent(persistent),
	      sensitive(sensitive),
	      defaultFor(defaultFor),
	      parameterKind(parameterKind) {}
};

// One table, ordered by code. Filled before main and read-only afterwards.
template <class T>
class OptionInfoMap {
public:
	using Map = std::map<typename T::Option, OptionInfo>;

	// A code already present keeps its place and takes the new record.
	void insert(typename T::Option code, const OptionInfo& info) { optionInfo[code] = info; }

	const OptionInfo& getRequired(typename T::Option code) const {
		auto itr = optionInfo.find(code);
		ASSERT(itr != optionInfo.end());
		if (itr == optionInfo.end()) throw internal_error(); // never read outside the table
		return itr->second;
	}

	typename Map::const_iterator find(typename T::Option code) const { return optionInfo.find(code); }
	typename Map::const_iterator begin() const { return optionInfo.begin(); }
	typename Map::const_iterator end() const { return optionInfo.end(); }
	size_t size() const { return optionInfo.size(); }

private:
	Map optionInfo;
};

#define QVN_OPTION_ENUMERATOR(code, name, ...) name = code,
#define QVN_OPTION_CLASS(ClassName, ROWS)                                                                              \
	struct ClassName {                                                                                                 \
		enum Option : int32_t { ROWS(QVN_OPTION_ENUMERATOR) };                                                         \
		static OptionInfoMap<ClassName> optionInfo;                                                                    \
	}

QVN_OPTION_CLASS(QVNNetworkOptions, QVN_NETWORK_OPTION_ROWS);
QVN_OPTION_CLASS(QVNDatabaseOptions, QVN_DATABASE_OPTION_ROWS);
QVN_OPTION_CLASS(QVNTransactionOptions, QVN_TRANSACTION_OPTION_ROWS);
QVN_OPTION_CLASS(QVNStreamingModes, QVN_STREAMING_MODE_ROWS);
QVN_OPTION_CLASS(QVNMutationTypes, QVN_MUTATION_TYPE_ROWS);
QVN_OPTION_CLASS(QVNConflictRangeTypes, QVN_CONFLICT_RANGE_TYPE_ROWS);
QVN_OPTION_CLASS(QVNErrorPredicates, QVN_ERROR_PREDICATE_ROWS);
