// What every benchmark program shares: a console reporter that keeps each benchmark's time per
// iteration in nanoseconds (the median when repeated), and a main body that runs the benchmarks
// and then prints how our code compares with its named baseline measured in the same run.
// scripts/bench.sh gathers the ratio lines into its closing summary.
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
			if (run.error_occurred)
				errors[nameWithoutRepeats(run)] = run.error_message;
			else if (run.run_type == Run::RT_Iteration)
				nanos.try_emplace(nameWithoutRepeats(run), nanosPerIteration(run));
			else if (run.aggregate_name == "median")
				nanos[nameWithoutRepeats(run)] = nanosPerIteration(run);
		}
		ConsoleReporter::ReportRuns(runs);
	}

	// Prints measured / baseline against the goal (a ratio of times: lower is better) when both
	// ran, and why there is no ratio when only one ran or either stopped with an error.
	void printRatio(const char* what, const std::string& measured, const std::string& baseline, double goal) const {
		for (const std::string& name : {measured, baseline}) {
			if (auto e = errors.find(name); e != errors.end()) {
				std::printf("%s: not measured (%s: %s)\n", what, name.c_str(), e->second.c_str());
				return;
			}
		}
		auto m = nanos.find(measured), b = nanos.find(baseline);
		if (m == nanos.end() && b == nanos.end()) return; // filtered out
		if (m == nanos.end() || b == nanos.end() || b->second <= 0) {
			std::printf("%s: not measured (%s did not run)\n", what, (m == nanos.end() ? measured : baseline).c_str());
			return;
		}
		const double ratio = m->second / b->second;
		std::printf("%s: %.2fx of %s (goal <= %.2fx): %s\n", what, ratio, baseline.c_str(), goal,
		            ratio <= goal ? "met" : "NOT met");
	}

private:
	// The adjusted time is in the benchmark's own display unit: benchmarks of one ratio may differ.
	static double nanosPerIteration(const Run& run) {
		return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
	}

	// Ratios name a benchmark as it is declared, whether or not the run repeats it.
	static std::string nameWithoutRepeats(const Run& run) {
		benchmark::BenchmarkName name = run.run_name;
		name.repetitions.clear();
		return name.str();
	}

	std::map<std::string, double> nanos;
	std::map<std::string, std::string> errors;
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
