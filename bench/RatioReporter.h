// What every benchmark program shares: a console reporter that keeps each benchmark's time per
// iteration (the median when repeated), and a main body that runs the benchmarks and then prints
// how our code compares with its named baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run>& runs) override {
		for (const Run& run : runs) {
			if (run.run_type == Run::RT_Iteration)
				nanos.try_emplace(nameWithoutRepeats(run), run.GetAdjustedRealTime());
			else if (run.aggregate_name == "median")
				nanos[nameWithoutRepeats(run)] = run.GetAdjustedRealTime();
		}
		ConsoleReporter::ReportRuns(runs);
	}

	// Prints measured / baseline against the goal (a ratio of times: lower is better), when both ran.
	void printRatio(const char* what, const std::string& measured, const std::string& baseline, double goal) const {
		auto m = nanos.find(measured), b = nanos.find(baseline);
		if (m == nanos.end() || b == nanos.end() || b->second <= 0) return;
		const double ratio = m->second / b->second;
		std::printf("%s: %.2fx of %s (goal <= %.2fx): %s\n", what, ratio, baseline.c_str(), goal,
		            ratio <= goal ? "met" : "NOT met");
	}

private:
	// Ratios name a benchmark as it is declared, whether or not the run repeats it.
	static std::string nameWithoutRepeats(const Run& run) {
		benchmark::BenchmarkName name = run.run_name;
		name.repetitions.clear();
		return name.str();
	}

	std::map<std::string, double> nanos;
};

struct BenchmarkRatio {
	const char* what;
	const char* measured;
	const char* baseline;
	double goal;
};

// The whole main of a benchmark program: run what the command line selects, then the ratios.
inline int runBenchmarks(int argc, char** argv, std::initializer_list<BenchmarkRatio> ratios) {
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	for (const BenchmarkRatio& ratio : ratios)
		reporter.printRatio(ratio.what, ratio.measured, ratio.baseline, ratio.goal);
	benchmark::Shutdown();
	return 0;
}
