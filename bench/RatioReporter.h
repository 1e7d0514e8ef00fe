// RatioReporter: a console reporter that also keeps each benchmark's time per iteration, so a
// program can print how its code compares with a named baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run>& runs) override {
		for (const Run& run : runs)
			if (run.run_type == Run::RT_Iteration)
				nanos[run.benchmark_name()] = run.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}

	// Prints ours / baseline with the goal, when both ran.
	void printRatio(const std::string& ours, const std::string& baseline, double goal) const {
		auto o = nanos.find(ours), b = nanos.find(baseline);
		if (o == nanos.end() || b == nanos.end() || b->second <= 0)
			return;
		std::printf("%s / %s = %.2fx (goal <= %.1fx)\n", ours.c_str(), baseline.c_str(), o->second / b->second, goal);
	}

private:
	std::map<std::string, double> nanos;
};
