// The container opening shared by the commands.
#include "qvnbackup/commands/OpenContainerForCommand.h"

#include "flow/actor/Error.h"
#include "qvnbackup/options/CommandLineSettings.h"
#include "qvnrpc/http/RedactedUrl.h"

Reference<IBackupContainer> openBackupContainerForCommand(const std::string& programName, const std::string& url,
                                                          const Optional<std::string>& proxy,
                                                          const Optional<std::string>& encryptionKeyFile,
                                                          std::FILE* err) {
	if (url.empty()) {
		std::fputs("ERROR: No backup destination was specified.\n", err);
		printTryHelp(programName, err);
		throw backup_error();
	}
	Optional<Error> failure;
	Reference<IBackupContainer> container;
	try {
		container = IBackupContainer::openFromUrl(url, proxy, encryptionKeyFile);
	} catch (...) {
		failure = currentError();
	}
	if (!failure.present()) return container;

	Error e = failure.get();
	std::string text = std::string("ERROR: '") + e.what() + "' on URL '" + redactedUrl(url) + "'";
	if (e.code() == error_code_backup_invalid_url && !IBackupContainer::lastOpenError.empty())
		text += ": " + IBackupContainer::lastOpenError;
	std::fprintf(err, "%s\n", text.c_str());
	printTryHelp(programName, err);
	throw e;
}
