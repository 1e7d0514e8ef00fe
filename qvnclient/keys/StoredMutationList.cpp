// Reading and writing the stored mutation lists of change-feed values, with the mutation check.
#include "qvnclient/keys/StoredMutationList.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/trace/Trace.h"

namespace {
// The fewest bytes a stored mutation (type byte and two lengths) and an element (a count and two
// versions) take.
constexpr int minStoredMutationBytes = 1 + 4 + 4;
constexpr int minStoredElementBytes = 4 + 8 + 8;

// Counts are taken unsigned, so a negative one is refused with the huge ones; a count the bytes
// left cannot hold is refused too, before anything is allocated.
int readBoundedCount(BinaryReader& reader, uint32_t bound, int minElementBytes) {
	uint32_t count;
	reader >> count;
	if (count > bound || uint64_t(count) * minElementBytes > uint64_t(reader.remaining())) failSerialization();
	return int(count);
}
} // namespace

void readStoredMutation(BinaryReader& reader, MutationRef& m) {
	reader >> m.type >> m.param1 >> m.param2;
	if (m.checkParam2Layout()) {
		m.offloadAccumulativeChecksumIndex();
		m.offloadChecksum();
	}
	m.checkParam2Layout();

	// A clear of one key is stored as the key followed by a zero byte and an empty param2.
	if ((m.type & 0x3f) == MutationRef::ClearRange && m.param2.empty() && !m.param1.empty()) {
		if (m.param1[m.param1.size() - 1] != 0) {
			TraceEvent(SevError, "MutationRefUnexpectedError")
			    .detail("Reason", "Param1 is not end with \\x00 for single key clear range")
			    .detail("Param1", m.param1.printable())
			    .detail("Mutation", m.toString());
			m.corrupted = true;
		}
		m.param2 = m.param1;
		m.param1 = m.param1.substr(0, m.param1.size() - 1);
	}

	if (!m.validateChecksum()) {
		TraceEvent(SevError, "MutationRefCorruptionDetected").detail("Mutation", m.toString());
		m.corrupted = true;
	}
}

void writeStoredMutations(BinaryWriter& writer, VectorRef<MutationRef> mutations) {
	writer << int32_t(mutations.size());
	for (const MutationRef& m : mutations)
		writer << m;
}

void readStoredMutations(BinaryReader& reader, VectorRef<MutationRef>& mutations) {
	mutations.resize(reader.arena(), readBoundedCount(reader, maxStoredMutationCount, minStoredMutationBytes));
	for (MutationRef& m : mutations) {
		readStoredMutation(reader, m);
		checkArchiveVersion(reader);
	}
}

void writeMutationsAndVersions(BinaryWriter& writer, VectorRef<MutationsAndVersionRef> list) {
	writer << int32_t(list.size());
	for (const MutationsAndVersionRef& element : list) {
		writeStoredMutations(writer, element.mutations);
		writer << element.version << element.knownCommittedVersion;
	}
}

void readMutationsAndVersions(BinaryReader& reader, VectorRef<MutationsAndVersionRef>& list) {
	list.resize(reader.arena(), readBoundedCount(reader, maxStoredMutationsAndVersionCount, minStoredElementBytes));
	for (MutationsAndVersionRef& element : list) {
		readStoredMutations(reader, element.mutations);
		reader >> element.version >> element.knownCommittedVersion;
		checkArchiveVersion(reader);
	}
}
