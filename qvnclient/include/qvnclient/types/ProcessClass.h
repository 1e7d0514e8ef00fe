// ProcessClass: the role a process is fit for and where that class came from (command line,
// automatic configuration or an explicit set-class), as stored under "\xff/processClass/" and in
// worker registrations, with the class and source names operators use.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/StringRef.h"
#include "flow/trace/Traceable.h"

// (enumerator, code, name). "proxy" is read as commit_proxy with a warning; 22 has no name.
#define QVN_PROCESS_CLASS_TYPES(X)                                                                                     \
	X(UnsetClass, 0, "unset")                                                                                          \
	X(StorageClass, 1, "storage")                                                                                      \
	X(TransactionClass, 2, "transaction")                                                                              \
	X(ResolutionClass, 3, "resolution")                                                                                \
	X(TesterClass, 4, "test")                                                                                          \
	X(CommitProxyClass, 5, "commit_proxy")                                                                             \
	X(MasterClass, 6, "master")                                                                                        \
	X(StatelessClass, 7, "stateless")                                                                                  \
	X(LogClass, 8, "log")                                                                                              \
	X(ClusterControllerClass, 9, "cluster_controller")                                                                 \
	X(LogRouterClass, 10, "router")                                                                                    \
	X(FastRestoreClass, 11, "fast_restore")                                                                            \
	X(DataDistributorClass, 12, "data_distributor")                                                                    \
	X(CoordinatorClass, 13, "coordinator")                                                                             \
	X(RatekeeperClass, 14, "ratekeeper")                                                                               \
	X(StorageCacheClass, 15, "storage_cache")                                                                          \
	X(BackupClass, 16, "backup")                                                                                       \
	X(GrvProxyClass, 17, "grv_proxy")                                                                                  \
	X(BlobManagerClass, 18, "blob_manager")                                                                            \
	X(BlobWorkerClass, 19, "blob_worker")                                                                              \
	X(EncryptKeyProxyClass, 20, "encrypt_key_proxy")                                                                   \
	X(ConsistencyScanClass, 21, "consistency_scan")                                                                    \
	X(SimHTTPServerClass, 23, "sim_http_server")

#define QVN_PROCESS_CLASS_SOURCES(X)                                                                                   \
	X(CommandLineSource, 0, "command_line")                                                                            \
	X(AutoSource, 1, "configure_auto")                                                                                 \
	X(DBSource, 2, "set_class")

class ProcessClass {
public:
	static constexpr FileIdentifier file_identifier = 6697257;

#define QVN_ENUMERATOR(name, code, text) name = code,
	enum ClassType : int16_t { QVN_PROCESS_CLASS_TYPES(QVN_ENUMERATOR) InvalidClass = -1 };
	enum ClassSource : int16_t { QVN_PROCESS_CLASS_SOURCES(QVN_ENUMERATOR) InvalidSource = -1 };
#undef QVN_ENUMERATOR

	ProcessClass() = default;
	ProcessClass(ClassType type, ClassSource source) : type(type), source(source) {}
	// A class name (any other text, "default" and the empty text included, is InvalidClass).
	ProcessClass(StringRef className, ClassSource source);
	// Source names; any other text is InvalidSource.
	static ClassSource sourceFromName(StringRef sourceName);

	ClassType classType() const {
		return ClassType(type);
	}
	ClassSource classSource() const {
		return ClassSource(source);
	}
	// "invalid" for a type or source without a name.
	std::string toString() const;
	std::string sourceString() const;

	bool operator==(const ProcessClass&) const = default;

	// Binary form: type then source, 16 bits each; the object form has the same two members.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, type, source);
	}

private:
	int16_t type = UnsetClass;
	int16_t source = CommandLineSource;
};

template <>
struct Traceable<ProcessClass> {
	static constexpr bool value = true;
	static std::string toString(const ProcessClass& processClass) { return processClass.toString(); }
};
