// Backup state texts, time text under two zones, and version text.
#include "qvnclient/backup/BackupAgentBase.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

StringRef text(const char* s) {
	return StringRef(reinterpret_cast<const uint8_t*>(s), int(std::char_traits<char>::length(s)));
}

// Sets TZ for the scope.
class ScopedZone {
public:
	explicit ScopedZone(const char* zone) {
		const char* old = std::getenv("TZ");
		hadOld = old != nullptr;
		if (hadOld) saved = old;
		setenv("TZ", zone, 1);
		tzset();
	}
	~ScopedZone() {
		if (hadOld)
			setenv("TZ", saved.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}

private:
	bool hadOld = false;
	std::string saved;
};

} // namespace

TEST_CASE("/backup/agentBase/states") {
	using B = BackupAgentBase;
	ASSERT_EQ(int(B::getState(text(""))), 5);
	ASSERT_EQ(int(B::getState(text("has never been started"))), 0);
	ASSERT_EQ(int(B::getState(text("has errored"))), 0);
	ASSERT_EQ(int(B::getState(text("has been started "))), 0);
	for (int s : {1, 2, 3, 4, 6, 7})
		ASSERT_EQ(int(B::getState(text(B::getStateText(B::EnumState(s))))), s);
	ASSERT_EQ(std::string(B::getStateText(B::EnumState(8))), std::string("<undefined>"));
	ASSERT_EQ(std::string(B::getStateName(B::EnumState(-1))), std::string("<undefined>"));
	ASSERT_EQ(std::string(B::getStateName(B::STATE_RUNNING_DIFFERENTIALLY)), std::string("RunningDifferentially"));
	for (int s = -1; s < 9; ++s)
		ASSERT_EQ(B::isRunnable(B::EnumState(s)), s == 1 || s == 2 || s == 3 || s == 7);
	co_return Void();
}

TEST_CASE("/backup/agentBase/timeText") {
	using B = BackupAgentBase;
	struct Parse {
		const char* text;
		int64_t expected;
	};
	const Parse parses[] = {
	    {"2019/03/18.17:51:11-0600", 1552953071},
	    {"2019/03/18.16:51:11-0700", 1552953071},
	    {"2019/03/31.22:45:07-0700", 1554097507},
	    {"2019/04/01.03:45:07-0200", 1554097507},
	    {"2019/04/01.05:45:07+0000", 1554097507},
	    {"2019/04/01.06:15:07+0030", 1554097507},
	    {"2019/04/01.05:15:07-0030", 1554097507},
	    {"2019/03/18.17:51:11", -1},
	    {"2019/03/18.17:51:11-06", -1},
	    {"2019/3/8.7:51:11-0600", -1},
	    {"garbage", -1},
	};
	for (const char* zone : {"UTC0", "MST7MDT,M3.2.0,M11.1.0"}) {
		ScopedZone scoped(zone);
		for (const Parse& p : parses)
			ASSERT_EQ(B::parseTime(p.text), p.expected);
		for (int64_t t : {int64_t(1552953071), int64_t(1554097507), int64_t(0)})
			ASSERT_EQ(B::parseTime(B::formatTime(t)), t);
	}
	{
		ScopedZone scoped("MST7MDT,M3.2.0,M11.1.0");
		ASSERT_EQ(B::formatTime(1552953071), std::string("2019/03/18.17:51:11-0600"));
	}
	ASSERT_EQ(formatLocalTimestamp().size(), 26);
	co_return Void();
}

TEST_CASE("/backup/agentBase/versionText") {
	ASSERT_EQ(getVersionFromString("123"), 123);
	ASSERT_EQ(getVersionFromString("-5"), -5);
	ASSERT_EQ(getVersionFromString(" 42"), 42);
	for (const char* bad : {"12a", "12 ", ""})
		ASSERT_EQ(errorCodeOf([&] { getVersionFromString(bad); }), error_code_restore_invalid_version);
	co_return Void();
}
