// Entry of the one executable behind qvnbackup, qvnrestore, qvndr, fastrestore_tool,
// backup_agent and dr_agent: tells the program from its own name, reads the command word and
// the options into one settings record and answers help, version and build-information
// requests. Statuses: 0 and 1 are returned before anything runs; 10 for an escaped Error, 11
// for any other escaped exception.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/platform/CrashHandler.h"
#include "flow/platform/Files.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "qvnbackup/commands/CommandTable.h"
#include "qvnbackup/commands/StartCommands.h"
#include "qvnbackup/options/CommandLineSettings.h"
#include "qvnbackup/options/OptionScanner.h"
#include "qvnbackup/options/OptionTables.h"
#include "qvnbackup/options/ProgramKind.h"
#include "qvnbackup/usage/UsageTexts.h"

namespace {

// The scanner for the kind and command word; tools with an unrunnable word scan the fallback
// table over the whole command line, so the word itself is reported.
struct ScanChoice {
	std::unique_ptr<OptionScanner> scanner;
	int command = 0;
};

ScanChoice chooseScanner(ProgramType kind, const std::vector<std::string>& words) {
	std::vector<std::string> afterProgram(words.begin() + 1, words.end());
	ScanChoice choice;
	auto commandTable = [&](OptionTable table) {
		choice.scanner = std::make_unique<OptionScanner>(afterProgram, table);
	};
	auto fallback = [&] {
		choice.command = 0;
		choice.scanner = std::make_unique<OptionScanner>(words, optionTables::fallback);
	};
	switch (kind) {
	case ProgramType::BACKUP_AGENT:
		choice.scanner = std::make_unique<OptionScanner>(words, optionTables::backupAgent);
		break;
	case ProgramType::DR_AGENT:
		choice.scanner = std::make_unique<OptionScanner>(words, optionTables::drAgent);
		break;
	case ProgramType::BACKUP_TOOL: {
		std::string word = words[1];
		BackupCommand command = backupCommandFromWord(word);
		choice.command = int(command);
		if (command == BackupCommand::UNKNOWN || !isCommandAvailable(kind, choice.command))
			fallback();
		else
			commandTable(backupCommandTable(command));
		break;
	}
	case ProgramType::RESTORE_TOOL:
	case ProgramType::FAST_RESTORE_TOOL: {
		RestoreCommand command = restoreCommandFromWord(words[1]);
		choice.command = int(command);
		if (command == RestoreCommand::UNKNOWN || !isCommandAvailable(ProgramType::RESTORE_TOOL, choice.command))
			fallback();
		else
			commandTable(optionTables::restore);
		break;
	}
	case ProgramType::DR_TOOL: {
		std::string word = words[1];
		DrCommand command = drCommandFromWord(word);
		choice.command = int(command);
		if (command == DrCommand::UNKNOWN || !isCommandAvailable(kind, choice.command))
			fallback();
		else
			commandTable(drCommandTable(command));
		break;
	}
	case ProgramType::UNDEFINED:
		break;
	}
	return choice;
}

int runProgram(int argc, char** argv) {
	installFatalSignalHandlers();
	std::setvbuf(stdout, nullptr, _IONBF, 0);
	std::setvbuf(stderr, nullptr, _IONBF, 0);

	std::vector<std::string> words(argv, argv + argc);
	// A process started without even its own name cannot tell which program it is.
	if (words.empty()) words.emplace_back();
	const std::string programArg = words[0];
	std::string executable = programArg;
	ProgramType kind = programTypeFromExecutable(executable);

	bool isTool = kind == ProgramType::BACKUP_TOOL || kind == ProgramType::RESTORE_TOOL ||
	              kind == ProgramType::FAST_RESTORE_TOOL || kind == ProgramType::DR_TOOL;
	if (kind == ProgramType::UNDEFINED) {
		std::fprintf(stderr, "%s\n", versionBanner);
		std::fprintf(stderr, "ERROR: Unable to determine program type based on executable `%s'\n", programArg.c_str());
		return 1;
	}
	if (isTool && argc < 2) {
		showUsageForProgram(kind, false);
		return 1;
	}
	ScanChoice choice = chooseScanner(kind, words);

	CommandLineSettings settings;
	std::string proxy;
	if (getEnvironmentVar("HTTP_PROXY", proxy) || getEnvironmentVar("HTTPS_PROXY", proxy)) settings.proxy = proxy;

	if (argc == 1) {
		showUsageForProgram(kind, false);
		return 1;
	}

	while (choice.scanner->next()) {
		switch (applyOption(settings, *choice.scanner, programArg)) {
		case OptionOutcome::Continue:
			break;
		case OptionOutcome::ShowHelp:
			showUsageForProgram(kind, false);
			return 0;
		case OptionOutcome::ShowDevHelp:
			showUsageForProgram(kind, true);
			return 0;
		case OptionOutcome::ShowVersion:
			printVersion();
			return 0;
		case OptionOutcome::ShowBuildFlags:
			std::printf("%s", showBuildInformation().c_str());
			return 0;
		case OptionOutcome::Fail:
			return 1;
		case OptionOutcome::ExitNow:
			flushAndExit(1);
		}
	}
	if (!finishScan(settings, kind, choice.scanner->leftovers(), programArg)) return 1;

	// Tools get here only with a word that has a dispatch entry (CommandTable.h), and the agents'
	// loops run on the cluster client; a run with nothing to start ends with the program's usage.
	showUsageForProgram(kind, false);
	return 1;
}

} // namespace

int main(int argc, char** argv) {
	checkMonotonicClock();
	try {
		return runProgram(argc, argv);
	} catch (Error& e) {
		TraceEvent(SevError, "MainError").error(e);
		flushAndExit(10);
	} catch (std::exception& e) {
		TraceEvent(SevError, "MainError").error(unknown_error()).detail("RootException", e.what());
		flushAndExit(11);
	}
}
