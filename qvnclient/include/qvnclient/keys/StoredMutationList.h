// The stored lists of mutations inside change-feed values: a plain list of mutations, and a list
// of mutation lists each with two versions. Reading a mutation restores the checksum fields the
// writer folded into param2 and expands the compact single-key clear; damage is traced and marked
// on the mutation, never thrown, so that every other mutation of the list is still read.
#pragma once

#include <cstdint>

#include "flow/memory/Arena.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"

class BinaryReader;
class BinaryWriter;

struct MutationsAndVersionRef {
	VectorRef<MutationRef> mutations;
	Version version = invalidVersion;
	Version knownCommittedVersion = invalidVersion;

	MutationsAndVersionRef() = default;
	MutationsAndVersionRef(VectorRef<MutationRef> mutations, Version version, Version knownCommittedVersion)
	    : mutations(mutations), version(version), knownCommittedVersion(knownCommittedVersion) {}
	MutationsAndVersionRef(Arena& arena, const MutationsAndVersionRef& from)
	    : mutations(arena, from.mutations), version(from.version), knownCommittedVersion(from.knownCommittedVersion) {}
	int expectedSize() const { return mutations.expectedSize(); }
};

// The largest counts whose in-memory form (44 bytes a mutation, 32 an element) stays below
// 100 MiB. They belong to the stored format, so they are fixed here rather than computed from
// this build's type sizes.
inline constexpr uint32_t maxStoredMutationCount = 2383127;
inline constexpr uint32_t maxStoredMutationsAndVersionCount = 3276799;

// Count, then each mutation's type byte (flags included), param1 and param2.
void writeStoredMutations(BinaryWriter& writer, VectorRef<MutationRef> mutations);
// The list in the reader's arena; a count above the bound fails with serialization_failed.
void readStoredMutations(BinaryReader& reader, VectorRef<MutationRef>& mutations);
// One mutation with the mutation check: checksum fields offloaded, a single-key clear expanded,
// the checksum validated; "MutationRefUnexpectedError" / "MutationRefCorruptionDetected" and the
// corrupted mark report damage.
void readStoredMutation(BinaryReader& reader, MutationRef& mutation);

void writeMutationsAndVersions(BinaryWriter& writer, VectorRef<MutationsAndVersionRef> list);
void readMutationsAndVersions(BinaryReader& reader, VectorRef<MutationsAndVersionRef>& list);
