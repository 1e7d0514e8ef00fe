// A cached reply writes exactly what the plain reply writes, copies its bytes on every later
// send (and on sends of copies made after the cache was built), and reads back as the plain type.
#include "qvnrpc/rpc/CachedSerialization.h"

#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"

namespace {

struct Roster {
	static constexpr FileIdentifier file_identifier = 1400170;
	std::vector<std::string> names;
	UID id;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, names, id);
	}
};

// What a transport's writer receives for a reply.
template <class T>
std::string sent(const ErrorOr<EnsureTable<T>>& reply) {
	ObjectWriter writer{ _PresetVersion(currentProtocolVersion()) };
	SerializeSource<ErrorOr<EnsureTable<T>>>(reply).serializeObjectWriter(writer);
	return writer.toStringRef().toString();
}

} // namespace

TEST_CASE("/qvnrpc/CachedSerialization/sameBytes") {
	const Roster roster{ { "a", "bc" }, UID(1, 2) };
	const std::string plain = sent(ErrorOr<EnsureTable<Roster>>(EnsureTable<Roster>(roster)));

	CachedSerialization<Roster> cached(roster);
	ASSERT(!cached.isCached());
	const ErrorOr<EnsureTable<CachedSerialization<Roster>>> reply{ EnsureTable<CachedSerialization<Roster>>(cached) };
	ASSERT_EQ(sent(reply), plain);
	// The send built the cache on its own copy; building it here makes copies carry it.
	ASSERT(!cached.isCached());
	const Standalone<StringRef> bytes = cached.cachedObjectForm();
	const CachedSerialization<Roster> copy = cached;
	ASSERT(copy.isCached());
	ASSERT(copy.cachedObjectForm().begin() == bytes.begin());
	ASSERT_EQ(bytes.toString(), plain);

	// Errors are written as the plain type's, and either form reads as the other.
	ASSERT_EQ(sent(ErrorOr<EnsureTable<CachedSerialization<Roster>>>(not_committed())),
	          sent(ErrorOr<EnsureTable<Roster>>(not_committed())));
	ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), _PresetVersion(currentProtocolVersion()));
	ErrorOr<EnsureTable<CachedSerialization<Roster>>> back;
	reader.deserialize(back);
	ASSERT(back.get().asUnderlyingType().read().names == roster.names);
	ASSERT(!back.get().asUnderlyingType().isCached());
	co_return Void();
}
