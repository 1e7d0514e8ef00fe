// Entry of the one executable behind qvnbackup, qvnrestore, qvndr, fastrestore_tool,
// backup_agent and dr_agent. For now it only names itself; the command-line front end grows here.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kVersion = "7.3.0";

std::string programName(const char* argv0) {
	const char* slash = std::strrchr(argv0, '/');
	return slash ? slash + 1 : argv0;
}

} // namespace

int main(int argc, char** argv) {
	std::string name = programName(argc > 0 ? argv[0] : "qvnbackup");
	std::printf("%s version %s\n", name.c_str(), kVersion);
	return 0;
}
