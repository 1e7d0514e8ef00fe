// The leader record through the object form, alone and in the reply form of a leader request.
#include "qvnclient/interfaces/LeaderInfo.h"

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "support/HandAssembledMessage.h"

TEST_CASE("/flow/FlatBuffers/LeaderInfo") {
	LeaderInfo written;
	written.changeID = deterministicRandom()->randomUID();
	written.forward = deterministicRandom()->uniformInt(0, 2) == 1;
	written.serializedInfo =
	    Value(StringRef(deterministicRandom()->alphaNumericString(deterministicRandom()->uniformInt(10, 400))));

	ObjectWriter writer((_Unversioned()));
	writer.serialize(written);
	const Standalone<StringRef> bytes = writer.toStringRef();
	ASSERT_EQ(read_file_identifier(bytes.begin()), 8338794u);
	ASSERT(messageTableVTable(bytes) == (std::vector<uint16_t>{10, 25, 4, 20, 24}));
	LeaderInfo read = ObjectReader::fromStringRef<LeaderInfo>(bytes, _Unversioned());
	ASSERT(read == written);

	using Reply = ErrorOr<EnsureTable<Optional<LeaderInfo>>>;
	static_assert(file_identifier_v<Reply> == 0x247F3D6A);
	const Standalone<StringRef> replyBytes =
	    ObjectWriter::toValue(Reply(EnsureTable<Optional<LeaderInfo>>(Optional<LeaderInfo>(written))), _Unversioned());
	Reply reply(default_error_or());
	ObjectReader reader(replyBytes.begin(), replyBytes.size(), _Unversioned());
	reader.deserialize(reply);
	ASSERT(!reply.isError() && reply.get().asUnderlyingType().present());
	ASSERT(reply.get().asUnderlyingType().get() == written);
	co_return Void();
}
