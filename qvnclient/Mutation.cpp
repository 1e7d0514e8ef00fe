// Names and text of mutations, for traces.
#include "qvnclient/Mutation.h"

#include <iterator>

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
