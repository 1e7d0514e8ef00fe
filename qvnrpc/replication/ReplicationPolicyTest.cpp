// Policy texts, sizes and the serialized form by example, including damaged values.
#include "qvnrpc/replication/ReplicationPolicy.h"

#include <string>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/Error.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {
Reference<IReplicationPolicy> one() {
	return makeReference<PolicyOne>();
}
Reference<IReplicationPolicy> across(int n, const char* key, Reference<IReplicationPolicy> sub) {
	return makeReference<PolicyAcross>(n, key, sub);
}
Reference<IReplicationPolicy> both(Reference<IReplicationPolicy> a, Reference<IReplicationPolicy> b) {
	return makeReference<PolicyAnd>(std::vector<Reference<IReplicationPolicy>>{a, b});
}

std::string unversionedBytes(Reference<IReplicationPolicy> policy) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	serializePolicy(writer, policy);
	return writer.toValue().toString();
}

// The code of the error reading `bytes` raises, 0 when it reads.
int readError(const std::string& bytes, Reference<IReplicationPolicy>& into) {
	try {
		BinaryReader reader(bytes.data(), int(bytes.size()), PresetVersion(currentProtocolVersion()));
		serializePolicy(reader, into);
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}
} // namespace

TEST_CASE("/ReplicationPolicy/Serialization") {
	checkPolicyRoundTrip(across(1, "data_hall", one()));
	checkPolicyRoundTrip(both(across(2, "data_center", across(3, "rack", one())),
	                          across(2, "data_center", across(2, "data_hall", one()))));
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/texts") {
	auto nested = both(across(2, "data_center", across(3, "rack", one())),
	                   across(2, "data_center", across(2, "data_hall", one())));
	ASSERT(nested->info() == "((data_center^2 x rack^3 x 1) & (data_center^2 x data_hall^2 x 1))");
	ASSERT(one()->info() == "1" && across(3, "rack", one())->info() == "rack^3 x 1");
	ASSERT(makeReference<PolicyAnd>()->info().empty());
	auto mixed = both(across(2, "dcid", across(2, "zoneid", one())), one());
	ASSERT(mixed->maxResults() == 5 && mixed->depth() == 3);
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/serializedBytes") {
	const std::string acrossBytes = unversionedBytes(across(1, "data_hall", one()));
	ASSERT(acrossBytes == std::string("\x06\x00\x00\x00"
	                                  "Across"
	                                  "\x09\x00\x00\x00"
	                                  "data_hall"
	                                  "\x01\x00\x00\x00"
	                                  "\x03\x00\x00\x00"
	                                  "One",
	                                  34));
	ASSERT(unversionedBytes(Reference<IReplicationPolicy>()) == std::string("\x04\x00\x00\x00"
	                                                                        "None",
	                                                                        8));

	// An And reads back in written order, derives its selection order, and writes the same bytes.
	auto mixed = both(one(), across(2, "zoneid", one()));
	const std::string andBytes = unversionedBytes(mixed);
	Reference<IReplicationPolicy> copy = one();
	ASSERT_EQ(readError(andBytes, copy), 0);
	auto* readAnd = static_cast<PolicyAnd*>(copy.getPtr());
	ASSERT(readAnd->_subPolicies[0]->name() == "One" && readAnd->_selectionOrder[0]->name() == "Across");
	ASSERT(unversionedBytes(copy) == andBytes);

	ASSERT_EQ(readError(unversionedBytes(Reference<IReplicationPolicy>()), copy), 0);
	ASSERT(!copy);
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/damagedValues") {
	Reference<IReplicationPolicy> kept = one();
	{
		TraceEventCapture capture;
		ASSERT_EQ(readError(std::string("\x04\x00\x00\x00"
		                                "Most",
		                                8),
		                    kept),
		          0);
		ASSERT(kept && kept->name() == "One");
		ASSERT_EQ(capture.eventsOfType("SerializingInvalidPolicyType").size(), size_t(1));
	}
	std::string deep;
	for (int i = 0; i < 100; ++i)
		deep += std::string("\x03\x00\x00\x00"
		                    "And"
		                    "\x01\x00\x00\x00",
		                    11);
	const std::string damaged[] = {
	    std::string("\x03\x00\x00\x00"
	                "And"
	                "\xff\xff\xff\xff",
	                11), // negative count
	    std::string("\x03\x00\x00\x00"
	                "And"
	                "\x00\x00\x00\x40",
	                11), // count beyond the bytes
	    std::string("\x06\x00\x00\x00"
	                "Across"
	                "\xfe\xff\xff\xff",
	                14), // negative key length
	    std::string("\x06\x00\x00\x00"
	                "Across"
	                "\x01\x00\x00\x00"
	                "z"
	                "\x01\x00\x00\x00"
	                "\x04\x00\x00\x00"
	                "None",
	                27), // no sub-policy
	    std::string("\x03\x00\x00\x00"
	                "And"
	                "\x01\x00\x00\x00"
	                "\x03\x00\x00\x00"
	                "Uno",
	                18), // unknown inside
	    deep,
	};
	for (const std::string& bytes : damaged)
		ASSERT_EQ(readError(bytes, kept), error_code_serialization_failed);
	// Every cut of a valid value fails cleanly.
	const std::string full = unversionedBytes(both(one(), across(2, "zoneid", one())));
	for (size_t n = 0; n < full.size(); ++n)
		ASSERT_EQ(readError(full.substr(0, n), kept), error_code_serialization_failed);
	co_return Void();
}
