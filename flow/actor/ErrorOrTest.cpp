// Tests of ErrorOr: the default error, checked access, and mapping through functions, data
// members and member functions of values, pointers and References.
#include "flow/actor/ErrorOr.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flow/util/Reference.h"
#include "flow/actor/UnitTest.h"

namespace {

struct Record : ThreadUnsafeReferenceCounted<Record> {
	std::string text1, text2;
	ErrorOr<std::string> errorOr1, errorOr2;

	std::string getText() const { return text1; }
	const std::string& getTextRef() const { return text2; }
	std::string dropPrefix(int n) const { return text1.substr(n); }
	ErrorOr<std::string> getErrorOr() const { return errorOr1; }
	const ErrorOr<std::string>& getErrorOrRef() const { return errorOr2; }
	ErrorOr<std::string> dropPrefixOfErrorOr(int n) const {
		return errorOr1.map([n](const std::string& s) { return s.substr(n); });
	}
};

Record makeRecord(ErrorOr<std::string> errorOrMembers) {
	Record r;
	r.text1 = r.text2 = "test_string";
	r.errorOr1 = r.errorOr2 = errorOrMembers;
	return r;
}

// Each group ends with the member function given 5, which drops "test_" from the text.
template <class Holder>
std::vector<ErrorOr<std::string>> mapForms(const ErrorOr<Holder>& in) {
	std::vector<ErrorOr<std::string>> out;
	if constexpr (std::is_same_v<Holder, Record>) out.push_back(in.map([](const Record& r) { return r.text1; }));
	out.push_back(in.map(&Record::text1));
	out.push_back(in.map(&Record::text2));
	out.push_back(in.map(&Record::getText));
	out.push_back(in.map(&Record::getTextRef));
	out.push_back(in.map(&Record::dropPrefix, 5));
	return out;
}

template <class Holder>
std::vector<ErrorOr<std::string>> flatMapForms(const ErrorOr<Holder>& in) {
	std::vector<ErrorOr<std::string>> out;
	if constexpr (std::is_same_v<Holder, Record>) out.push_back(in.flatMap([](const Record& r) { return r.errorOr1; }));
	out.push_back(in.flatMap(&Record::errorOr1));
	out.push_back(in.flatMap(&Record::errorOr2));
	out.push_back(in.flatMap(&Record::getErrorOr));
	out.push_back(in.flatMap(&Record::getErrorOrRef));
	out.push_back(in.flatMap(&Record::dropPrefixOfErrorOr, 5));
	return out;
}

// Every form must give the expected error, or else "test_string" ("string" from the last form).
bool checkResults(const char* group, const std::vector<ErrorOr<std::string>>& results, Optional<int> expectedError) {
	bool ok = true;
	for (size_t i = 0; i < results.size(); ++i) {
		const ErrorOr<std::string>& result = results[i];
		std::string expected = i + 1 == results.size() ? "string" : "test_string";
		if (expectedError.present()) {
			if (!result.isError() || result.getError().code() != expectedError.get()) {
				fmt::print("Unexpected result at index {} in {}\n", i, group);
				ok = false;
			}
		} else if (result.isError()) {
			fmt::print("Missing result {} at index {} in {}\n", result.getError().name(), i, group);
			ok = false;
		} else if (result.get() != expected) {
			fmt::print("Incorrect result {} at index {} in {}: expected {}\n", result.get(), i, group, expected);
			ok = false;
		}
	}
	return ok;
}

struct Input {
	ErrorOr<std::string> errorOrMembers; // of the record, when one is held
	Optional<int> heldError;             // held instead of a record
	Optional<int> mapError, flatMapError;
};

} // namespace

TEST_CASE("/flow/ErrorOr/Map") {
	const int defaultError = error_code_default_error_or, tooOld = error_code_transaction_too_old;
	const std::vector<Input> inputs = {
	    {{}, defaultError, defaultError, defaultError}, {{}, tooOld, tooOld, tooOld},
	    {std::string("test_string"), {}, {}, {}},       {default_error_or(), {}, {}, defaultError},
	    {transaction_too_old(), {}, {}, tooOld},
	};
	for (const Input& input : inputs) {
		auto held = [&](auto holder) {
			using Holder = decltype(holder);
			return input.heldError.present() ? ErrorOr<Holder>(Error(input.heldError.get())) : ErrorOr<Holder>(holder);
		};
		Record record = makeRecord(input.errorOrMembers);
		Reference<Record> reference = makeReference<Record>(record);

		ASSERT(checkResults("non-ref map", mapForms(held(record)), input.mapError));
		ASSERT(checkResults("non-ref flat map", flatMapForms(held(record)), input.flatMapError));
		ASSERT(checkResults("ref map", mapForms(held(reference)), input.mapError));
		ASSERT(checkResults("ref flat map", flatMapForms(held(reference)), input.flatMapError));
		ASSERT(checkResults("ref map", mapForms(held(&record)), input.mapError));
		ASSERT(checkResults("ref flat map", flatMapForms(held(&record)), input.flatMapError));
	}

	// Through members, a null pointer or Reference yields default_error_or; a function of the
	// held value is still called with it.
	ASSERT(checkResults("ref map", mapForms(ErrorOr<Reference<Record>>(Reference<Record>())), defaultError));
	ASSERT(checkResults("ref flat map", flatMapForms(ErrorOr<Record*>(nullptr)), defaultError));
	ASSERT(!ErrorOr<Record*>(nullptr).map([](Record* r) { return r != nullptr; }).get());
	ASSERT(!ErrorOr<Reference<Record>>(Reference<Record>())
	            .map([](const Reference<Record>& r) { return r.isValid(); })
	            .get());
	co_return Void();
}

TEST_CASE("/flow/ErrorOr/access") {
	ErrorOr<int> none;
	ASSERT(none.isError() && !none.present());
	ASSERT_EQ(none.getError().code(), error_code_default_error_or);

	ErrorOr<int> value(7);
	ASSERT(value.present() && value.get() == 7);

	const std::function<void()> wrongAccesses[] = {
	    [&] { none.get(); },
	    [&] { value.getError(); },
	    [] { Optional<int>().get(); },
	};
	for (const auto& access : wrongAccesses) {
		int code = 0;
		try {
			access();
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		ASSERT_EQ(code, error_code_internal_error);
	}
	co_return Void();
}

TEST_CASE("noSim/noopTest") {
	co_return Void();
}
