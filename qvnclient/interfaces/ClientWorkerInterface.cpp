// A worker interface's stored forms.
#include "qvnclient/interfaces/ClientWorkerInterface.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"

Value ClientWorkerInterface::toValue() const {
	return BinaryWriter::toValue(*this, IncludeVersion());
}

ClientWorkerInterface ClientWorkerInterface::fromValue(StringRef value) {
	return BinaryReader::fromStringRef<ClientWorkerInterface>(value, IncludeVersion());
}
