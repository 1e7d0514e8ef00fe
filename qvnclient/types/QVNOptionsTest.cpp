// The option and code tables: sizes after duplicate rows, flags, links and failed lookups.
#include "qvnclient/types/QVNOptions.h"

#include <set>

#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {
template <class T>
std::set<int> codesWhere(bool (*pred)(const OptionInfo&)) {
	std::set<int> codes;
	for (const auto& [code, info] : T::optionInfo)
		if (pred(info)) codes.insert(code);
	return codes;
}

template <class T>
std::vector<int> allCodes() {
	std::vector<int> codes;
	for (const auto& entry : T::optionInfo)
		codes.push_back(entry.first);
	return codes;
}

// takesParameter and the parameter text agree with the kind.
template <class T>
void checkParameterInvariants() {
	for (const auto& [code, info] : T::optionInfo) {
		ASSERT_EQ(info.takesParameter, info.parameterKind != ParameterKind::None);
		const std::string prefix = info.parameterKind == ParameterKind::String  ? "(String)"
		                           : info.parameterKind == ParameterKind::Int   ? "(Int)"
		                           : info.parameterKind == ParameterKind::Bytes ? "(Bytes)"
		                                                                        : NO_PARAMETER_TEXT;
		ASSERT(info.parameterText.starts_with(prefix));
		ASSERT_EQ(info.parameterText == NO_PARAMETER_TEXT, info.parameterKind == ParameterKind::None);
	}
}

template <class T>
int getRequiredError(int code) {
	return errorCodeOf([&] { T::optionInfo.getRequired(typename T::Option(code)); });
}
} // namespace

TEST_CASE("/qvnclient/QVNOptions/tableSizesAndOrder") {
	ASSERT_EQ(QVNNetworkOptions::optionInfo.size(), size_t(48));
	ASSERT_EQ(QVNDatabaseOptions::optionInfo.size(), size_t(19));
	ASSERT_EQ(QVNTransactionOptions::optionInfo.size(), size_t(55));
	ASSERT_EQ(QVNStreamingModes::optionInfo.size(), size_t(7));
	ASSERT_EQ(QVNMutationTypes::optionInfo.size(), size_t(12));
	ASSERT_EQ(QVNConflictRangeTypes::optionInfo.size(), size_t(2));
	ASSERT_EQ(QVNErrorPredicates::optionInfo.size(), size_t(3));

	checkParameterInvariants<QVNNetworkOptions>();
	checkParameterInvariants<QVNDatabaseOptions>();
	checkParameterInvariants<QVNTransactionOptions>();
	checkParameterInvariants<QVNStreamingModes>();
	checkParameterInvariants<QVNMutationTypes>();
	checkParameterInvariants<QVNConflictRangeTypes>();
	checkParameterInvariants<QVNErrorPredicates>();

	// The later of two rows with one code wins.
	const OptionInfo& profiling =
	    QVNNetworkOptions::optionInfo.getRequired(QVNNetworkOptions::ENABLE_RUN_LOOP_PROFILING);
	ASSERT_EQ(profiling.name, std::string("ENABLE_RUN_LOOP_PROFILING"));
	ASSERT(profiling.comment.starts_with("Enables debugging feature to perform run loop profiling."));
	ASSERT_EQ(QVNMutationTypes::optionInfo.getRequired(QVNMutationTypes::BIT_AND).name, std::string("BIT_AND"));
	ASSERT(QVNMutationTypes::optionInfo.getRequired(QVNMutationTypes::AND).comment != "Deprecated");

	const std::vector<int> network = allCodes<QVNNetworkOptions>();
	ASSERT(network.front() == 10 && network.back() == 1002);
	ASSERT(std::is_sorted(network.begin(), network.end()));
	const std::vector<int> streaming = allCodes<QVNStreamingModes>();
	ASSERT(streaming.front() == -2 && streaming.back() == 4);
	ASSERT_EQ(QVNStreamingModes::optionInfo.getRequired(QVNStreamingModes::EXACT).name, std::string("EXACT"));
	ASSERT(allCodes<QVNConflictRangeTypes>() == std::vector<int>({0, 1}));
	ASSERT(allCodes<QVNErrorPredicates>() == std::vector<int>({50000, 50001, 50002}));

	const std::vector<int> tr = allCodes<QVNTransactionOptions>();
	auto after = [&](int code) { return *(std::find(tr.begin(), tr.end(), code) + 1); };
	ASSERT_EQ(after(505), 507);
	ASSERT_EQ(after(511), 600);

	const OptionInfo& buggify = QVNNetworkOptions::optionInfo.getRequired(QVNNetworkOptions::BUGGIFY_ENABLE);
	ASSERT(buggify.comment.empty());
	const OptionInfo& external = QVNNetworkOptions::optionInfo.getRequired(QVNNetworkOptions::EXTERNAL_CLIENT);
	ASSERT(external.hidden && !external.takesParameter && external.parameterText == NO_PARAMETER_TEXT);
	ASSERT(QVNNetworkOptions::optionInfo.getRequired(QVNNetworkOptions::CLIENT_TMP_DIR).parameterText.ends_with(" "));
	co_return Void();
}

TEST_CASE("/qvnclient/QVNOptions/flagsAndLinks") {
	auto persistent = [](const OptionInfo& i) { return i.persistent; };
	auto sensitive = [](const OptionInfo& i) { return i.sensitive; };
	auto hidden = [](const OptionInfo& i) { return i.hidden; };
	auto linked = [](const OptionInfo& i) { return i.defaultFor != -1; };
	ASSERT(codesWhere<QVNTransactionOptions>(persistent) == std::set<int>({500, 501, 502, 2000}));
	ASSERT(codesWhere<QVNTransactionOptions>(sensitive) == std::set<int>({2000}));
	ASSERT(codesWhere<QVNTransactionOptions>(hidden) == std::set<int>({40, 50, 400, 504, 710, 1102}));
	ASSERT(codesWhere<QVNNetworkOptions>(hidden) == std::set<int>({1000, 1001, 1002}));
	ASSERT(codesWhere<QVNNetworkOptions>(persistent).empty() && codesWhere<QVNDatabaseOptions>(hidden).empty());
	ASSERT(codesWhere<QVNTransactionOptions>(linked).empty() && codesWhere<QVNNetworkOptions>(linked).empty());
	ASSERT(QVNTransactionOptions::optionInfo.getRequired(QVNTransactionOptions::IDEMPOTENCY_ID).takesParameter);

	// Every link lands in the transaction table, with the same parameter kind on both sides.
	for (const auto& [code, info] : QVNDatabaseOptions::optionInfo) {
		if (info.defaultFor == -1) continue;
		auto target = QVNTransactionOptions::optionInfo.find(QVNTransactionOptions::Option(info.defaultFor));
		ASSERT(target != QVNTransactionOptions::optionInfo.end());
		ASSERT(target->second.parameterKind == info.parameterKind);
	}
	ASSERT(codesWhere<QVNDatabaseOptions>(linked) ==
	       std::set<int>({405, 500, 501, 502, 503, 504, 505, 506, 700, 701, 702}));
	struct Link {
		QVNDatabaseOptions::Option option;
		QVNTransactionOptions::Option target;
	};
	const Link links[] = {
	    {QVNDatabaseOptions::TRANSACTION_CAUSAL_READ_RISKY, QVNTransactionOptions::CAUSAL_READ_RISKY},
	    {QVNDatabaseOptions::TRANSACTION_INCLUDE_PORT_IN_ADDRESS, QVNTransactionOptions::INCLUDE_PORT_IN_ADDRESS},
	    {QVNDatabaseOptions::TRANSACTION_AUTOMATIC_IDEMPOTENCY, QVNTransactionOptions::AUTOMATIC_IDEMPOTENCY},
	    {QVNDatabaseOptions::TRANSACTION_BYPASS_UNREADABLE, QVNTransactionOptions::BYPASS_UNREADABLE},
	    {QVNDatabaseOptions::TRANSACTION_REPORT_CONFLICTING_KEYS, QVNTransactionOptions::REPORT_CONFLICTING_KEYS},
	};
	for (const Link& l : links)
		ASSERT_EQ(QVNDatabaseOptions::optionInfo.getRequired(l.option).defaultFor, int(l.target));
	ASSERT(QVNDatabaseOptions::optionInfo.getRequired(QVNDatabaseOptions::TRANSACTION_INCLUDE_PORT_IN_ADDRESS)
	           .comment.starts_with("Deprecated."));
	co_return Void();
}

TEST_CASE("/qvnclient/QVNOptions/getRequiredMissing") {
	for (int code : {44, 55, 73, 999}) {
		ASSERT_EQ(getRequiredError<QVNNetworkOptions>(code), error_code_internal_error);
		ASSERT(QVNNetworkOptions::optionInfo.find(QVNNetworkOptions::Option(code)) ==
		       QVNNetworkOptions::optionInfo.end());
	}
	for (int code : {0, 506, 512, 599, 602, 699})
		ASSERT_EQ(getRequiredError<QVNTransactionOptions>(code), error_code_internal_error);
	ASSERT_EQ(getRequiredError<QVNDatabaseOptions>(600), error_code_internal_error);
	for (int code : {0, 1, 10, 18, 19})
		ASSERT_EQ(getRequiredError<QVNMutationTypes>(code), error_code_internal_error);
	ASSERT_EQ(getRequiredError<QVNTransactionOptions>(500), 0);
	co_return Void();
}
