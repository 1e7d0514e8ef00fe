// Names and text of mutations, and their optional checksum fields.
#include "qvnclient/types/Mutation.h"

#include <iterator>

#include "flow/trace/Trace.h"
#include "flow/util/Crc32c.h"

const char* MutationRef::typeName(uint8_t type) {
	static constexpr const char* names[] = {
#define QVN_MUTATION_NAME(code, name) #name,
	    QVN_MUTATION_TYPES(QVN_MUTATION_NAME)
#undef QVN_MUTATION_NAME
	};
	const uint8_t code = type & 0x3f;
	return code < std::size(names) ? names[code] : "Unset";
}

std::string MutationRef::toString() const {
	std::string text;
	if (checksum.present()) text += "checksum: " + std::to_string(checksum.get()) + " ";
	if (accumulativeChecksumIndex.present())
		text += "accumulativechecksumindex: " + std::to_string(accumulativeChecksumIndex.get()) + " ";
	return text + "code: " + typeName(type) + " param1: " + printable(param1) + " param2: " + printable(param2);
}

namespace {
void reportUnexpected(const MutationRef& m, const char* reason) {
	TraceEvent(SevError, "MutationRefUnexpectedError").detail("Reason", reason).detail("Mutation", m.toString());
}
} // namespace

uint32_t MutationRef::calculateChecksum() const {
	// The type code itself seeds the checksum of param1.
	const uint8_t code = type & ~(ChecksumFlag | AccumulativeChecksumIndexFlag);
	const uint32_t crc = crc32c(code, param1.begin(), size_t(param1.size()));
	return crc32c(crc, param2.begin(), size_t(param2.size()));
}

void MutationRef::populateChecksum() {
	if (type & ChecksumFlag) {
		reportUnexpected(*this, "Type already has checksum flag when populating checksum");
		corrupted = true;
		return;
	}
	const uint32_t crc = calculateChecksum();
	if (checksum.present() && checksum.get() != crc) {
		TraceEvent(SevError, "MutationRefUnexpectedError")
		    .detail("Reason", "Checksum mismatch when populating a new checksum")
		    .detail("CalculatedChecksum", crc)
		    .detail("Mutation", toString());
		corrupted = true;
		return;
	}
	checksum = crc;
}

bool MutationRef::checkParam2Layout() {
	if (!(type & ChecksumFlag)) return true;
	const int needed = (type & AccumulativeChecksumIndexFlag) ? 6 : 4;
	if (param2.size() >= needed) return true;
	TraceEvent(SevError, "MutationRefUnexpectedError")
	    .detail("Reason", (type & AccumulativeChecksumIndexFlag)
	                          ? "Param2 size is wrong with both checksum and acs index"
	                          : "Param2 size is wrong with checksum and without acs index")
	    .detail("Param2Size", param2.size())
	    .detail("Mutation", toString());
	corrupted = true;
	return false;
}

void MutationRef::offloadAccumulativeChecksumIndex() {
	if (!(type & AccumulativeChecksumIndexFlag)) return;
	if (accumulativeChecksumIndex.present()) {
		reportUnexpected(*this, "Internal acs index has been set when offloading acs index");
		corrupted = true;
	}
	// Never take bytes from outside param2.
	if (param2.size() < 2) return;
	const uint8_t* at = param2.end() - 2;
	accumulativeChecksumIndex = uint16_t(at[0] | (at[1] << 8));
	param2 = param2.substr(0, param2.size() - 2);
	type &= ~AccumulativeChecksumIndexFlag;
}

void MutationRef::offloadChecksum() {
	if (!(type & ChecksumFlag)) return;
	if (checksum.present()) {
		reportUnexpected(*this, "Internal checksum has been set when offloading checksum");
		corrupted = true;
	}
	if (type & AccumulativeChecksumIndexFlag) {
		reportUnexpected(*this, "Type contains acs index flag when offloading checksum");
		corrupted = true;
		return;
	}
	if (param2.size() < 4) return;
	const uint8_t* at = param2.end() - 4;
	checksum = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
	param2 = param2.substr(0, param2.size() - 4);
	type &= ~ChecksumFlag;
}

bool MutationRef::validateChecksum() const {
	if (corrupted) {
		reportUnexpected(*this, "Mutation has been marked as corrupted");
		return false;
	}
	if (!checksum.present()) return true;
	const uint32_t crc = calculateChecksum();
	if (crc == checksum.get()) return true;
	TraceEvent(SevError, "MutationRefUnexpectedError")
	    .detail("Reason", "Mutation checksum mismatch")
	    .detail("ExistingChecksum", checksum.get())
	    .detail("NewChecksum", crc)
	    .detail("Mutation", toString());
	return false;
}

void MutationRef::afterRead() {
	checkParam2Layout();
	if ((type & ChecksumFlag) && (type & AccumulativeChecksumIndexFlag)) offloadAccumulativeChecksumIndex();
	offloadChecksum();
	checkParam2Layout();
	if (type == ClearRange && param2.empty() && !param1.empty()) {
		if (param1[param1.size() - 1] != 0) {
			TraceEvent(SevError, "MutationRefUnexpectedError")
			    .detail("Reason", "Param1 is not end with \\x00 for single key clear range")
			    .detail("Param1", param1)
			    .detail("Mutation", toString());
			corrupted = true;
		}
		param2 = param1;
		param1 = param1.substr(0, param1.size() - 1);
	}
	if (!validateChecksum()) {
		TraceEvent(SevError, "MutationRefCorruptionDetected").detail("Mutation", toString());
		corrupted = true;
	}
}
