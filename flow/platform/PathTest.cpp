// Path operations by example: the pure text tables, and absolute forms over a symlink fixture.
#include "flow/platform/Path.h"

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/platform/Files.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "support/ScratchDirectory.h"

namespace {

using TextCases = std::vector<std::pair<std::string, std::string>>;

template <class Operation>
void checkTable(const TextCases& cases, Operation operation) {
	for (const auto& [input, expected] : cases)
		ASSERT_EQ(operation(input), expected);
}

} // namespace

TEST_CASE("/flow/Path/popPath") {
	checkTable({{"", ""},
	            {"a", ""},
	            {"a/", ""},
	            {"a///", ""},
	            {"a///..", "a/"},
	            {"a///../", "a/"},
	            {"a///..//", "a/"},
	            {"/", "/"},
	            {"/a", "/"},
	            {"/a/b", "/a/"},
	            {"/a/b/", "/a/"},
	            {"/a/b/..", "/a/b/"},
	            {"/a/b///..//", "/a/b/"},
	            {"///", "/"}},
	           popPath);
	co_return Void();
}

TEST_CASE("/flow/Path/cleanPath") {
	checkTable({{"/", "/"},
	            {"///.///", "/"},
	            {"/a/b/.././../c/./././////./d/..//", "/c"},
	            {"a/b/.././../c/./././////./d/..//", "c"},
	            {"..", ".."},
	            {"../.././", "../.."},
	            {"../a/b/..//", "../a"},
	            {"a/b/.././../c/./././////./d/..//..", "."},
	            {"/..", "/"},
	            {"/../foo/bar///", "/foo/bar"},
	            {"/a/b/../.././../", "/"},
	            {".", "."},
	            {"", "."}},
	           cleanPath);
	co_return Void();
}

TEST_CASE("/flow/Path/joinPath") {
	ASSERT_EQ(joinPath("a///", "///b"), "a/b");
	ASSERT_EQ(joinPath("", "b"), "/b");
	ASSERT_EQ(joinPath("a", ""), "a/");
	ASSERT_EQ(joinPath("/", "b"), "/b");
	co_return Void();
}

TEST_CASE("/flow/Path/abspath") {
	ScratchDirectory scratch;
	WorkingDirectoryScope inScratch(scratch.path());
	const std::string w = getWorkingDirectory();
	ASSERT_EQ(abspath("/"), "/");
	ASSERT_EQ(abspath("."), w);
	ASSERT_EQ(abspath("/qvn-no-such-entry"), "/qvn-no-such-entry");
	ASSERT_EQ(abspath("foo/./../foo2/./bar//"), joinPath(w, "foo2/bar"));
	ASSERT_EQ(abspath("foo/./../foo2/./bar\\"), joinPath(w, "foo2/bar"));
	ASSERT_EQ(parentDirectory("foo/./../foo2/./bar//"), joinPath(w, "foo2/"));
	ASSERT_EQ(parentDirectory("/"), "/");
	ASSERT_EQ(parentDirectory("/a"), "/");
	ASSERT_EQ(basename("/"), "");
	for (auto check : std::vector<std::function<void()>>{
	         [] { abspath(""); }, [] { parentDirectory(""); }, [] { abspath("foo/./../foo2/./bar//", true, true); },
	         [] { parentDirectory("foo/./../foo2/./bar//", true, true); }, [] { abspath("~qvn-no-such-user/x"); }})
		ASSERT_EQ(errorCodeOf(check), error_code_platform_error);
	co_return Void();
}

TEST_CASE("/flow/Path/abspathLinks") {
	ScratchDirectory scratch;
	WorkingDirectoryScope inScratch(scratch.path());
	const std::string w = getWorkingDirectory();
	createDirectory("simqvn/backups/one/two/three");
	ASSERT_EQ(symlink("one/two", "simqvn/backups/four"), 0);
	ASSERT_EQ(symlink("../backups/four", "simqvn/backups/five"), 0);
	const std::string one = joinPath(w, "simqvn/backups/one/");

	ASSERT_EQ(abspath("simqvn/backups/four/../two"), joinPath(w, "simqvn/backups/one/two"));
	ASSERT_EQ(abspath("simqvn/backups/four/../two", true, true), joinPath(w, "simqvn/backups/one/two"));
	ASSERT_EQ(abspath("simqvn/backups/five/../two"), joinPath(w, "simqvn/backups/one/two"));
	ASSERT_EQ(abspath("simqvn/backups/five/../two", true, true), joinPath(w, "simqvn/backups/one/two"));
	ASSERT_EQ(abspath("simqvn/backups/five/../three"), joinPath(w, "simqvn/backups/one/three"));
	ASSERT_EQ(errorCodeOf([] { abspath("simqvn/backups/five/../three", true, true); }), error_code_platform_error);
	ASSERT_EQ(abspath("simqvn/backups/five/../three/../four"), joinPath(w, "simqvn/backups/one/four"));
	for (const char* path : {"simqvn/backups/four/../two", "simqvn/backups/five/../two", "simqvn/backups/five/../three",
	                         "simqvn/backups/five/../three/../four"})
		ASSERT_EQ(parentDirectory(path), one);
	ASSERT_EQ(errorCodeOf([] { parentDirectory("simqvn/backups/five/../three", true, true); }),
	          error_code_platform_error);
	ASSERT_EQ(basename("simqvn/backups/four"), "two");

	// A link cycle ends in an error instead of an endless walk.
	ASSERT_EQ(symlink("loop", "loop"), 0);
	ASSERT_EQ(errorCodeOf([] { abspath("loop/x"); }), error_code_platform_error);
	co_return Void();
}

TEST_CASE("/flow/Path/vanishedWorkingDirectory") {
	ScratchDirectory scratch;
	createDirectory(scratch / "gone");
	WorkingDirectoryScope inGone(scratch / "gone");
	ASSERT_EQ(rmdir((scratch / "gone").c_str()), 0);
	ASSERT_EQ(errorCodeOf([] { abspath("missing/file"); }), error_code_platform_error);
	co_return Void();
}
