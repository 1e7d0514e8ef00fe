// The start-up trace event and the command line it carries.
#include "qvnbackup/options/ProgramStartEvent.h"

#include <ctime>

#include "flow/trace/Trace.h"
#include "flow/util/SourceVersion.h"
#include "qvnbackup/options/OptionScanner.h"
#include "qvnrpc/http/RedactedUrl.h"

namespace {

bool isPasswordOption(const std::string& word) {
	return matchOptionText("--tls-password", word.c_str()) == -1;
}

} // namespace

std::string commandLineForTrace(const std::vector<std::string>& words) {
	std::string line;
	bool hideNext = false;
	for (const std::string& word : words) {
		std::string shown = word;
		if (hideNext) {
			shown = "***";
			hideNext = false;
		} else if (!word.empty() && word[0] == '-') {
			// Only an option word carries a value after '='; a URL may hold '=' of its own.
			size_t eq = word.find('=');
			std::string option = word.substr(0, eq);
			if (isPasswordOption(option)) {
				if (eq == std::string::npos)
					hideNext = true;
				else
					shown = option + "=***";
			} else if (eq != std::string::npos) {
				shown = option + "=" + redactedUrl(word.substr(eq + 1));
			}
		} else {
			shown = redactedUrl(word);
		}
		if (!line.empty()) line += ' ';
		line += shown;
	}
	return line;
}

void traceProgramStart(const std::vector<std::string>& words, uint64_t memoryLimit,
                       const Optional<std::string>& proxy) {
	TraceEvent event(SevInfo, "ProgramStart");
	event.setEventLengthLimit(12000)
	    .detail("SourceVersion", sourceRevision())
	    .detail("Version", "7.3.63")
	    .detail("PackageName", "7.3")
	    .detailf("ActualTime", "%lld", (long long)std::time(nullptr))
	    .setFieldLengthLimit(10000)
	    .detail("CommandLine", commandLineForTrace(words))
	    .setFieldLengthLimit(0)
	    .detail("MemoryLimit", memoryLimit)
	    .detail("Proxy", proxy.orDefault(std::string()))
	    .keepAsLatest("ProgramStart");
}
