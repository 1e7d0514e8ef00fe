// The probability arithmetic of the proxy models: uniform at first, nudged towards the less
// busy servers by each periodic update, clamped within a factor of uniform.
#include "qvnrpc/loadbalance/ModelInterface.h"

#include <algorithm>

#include "flow/knobs/FlowKnobs.h"

AlternativeProbabilities::AlternativeProbabilities(int count, BalanceOnRequests balanceOnRequests)
    : entries(count), balanceOnRequests(balanceOnRequests) {
	for (int i = 0; i < count; ++i) {
		entries[i].probability = 1.0 / count;
		entries[i].cumulativeProbability = double(i + 1) / count;
	}
}

void AlternativeProbabilities::updateRecent(int index, int32_t busyFigure, double time) {
	entries[index].busyFigure = busyFigure;
	entries[index].lastUpdate = time;
}

void AlternativeProbabilities::updateProbabilities(double time) {
	const int n = size();
	if (n == 0) return;
	const int precision = FLOW_KNOBS->BASIC_LOAD_BALANCE_COMPUTE_PRECISION;
	std::vector<double> metrics(n);
	double total = 0;
	for (int i = 0; i < n; ++i) {
		const Entry& e = entries[i];
		metrics[i] = balanceOnRequests ? double(e.busyFigure / precision) : double(e.busyFigure % precision);
		total += metrics[i];
		if (time - e.lastUpdate > FLOW_KNOBS->BASIC_LOAD_BALANCE_UPDATE_RATE / 2.0) return;
	}
	const double threshold = balanceOnRequests ? n * FLOW_KNOBS->BASIC_LOAD_BALANCE_MIN_REQUESTS
	                                           : precision * FLOW_KNOBS->BASIC_LOAD_BALANCE_MIN_CPU * n;
	if (threshold > total) return;

	const double maxProb = FLOW_KNOBS->BASIC_LOAD_BALANCE_MAX_PROB;
	double sum = 0;
	for (int i = 0; i < n; ++i) {
		double p = entries[i].probability + (1.0 / n - metrics[i] / total) * FLOW_KNOBS->BASIC_LOAD_BALANCE_MAX_CHANGE;
		p = std::min(std::max(p, 1.0 / (maxProb * n)), maxProb / n);
		entries[i].probability = p;
		sum += p;
	}
	double running = 0;
	for (int i = 0; i < n; ++i) {
		entries[i].probability /= sum;
		running += entries[i].probability;
		entries[i].cumulativeProbability = running;
	}
	entries[n - 1].cumulativeProbability = 1.0;
}

int AlternativeProbabilities::alternativeFor(double r) const {
	auto it = std::lower_bound(entries.begin(), entries.end(), r,
	                           [](const Entry& e, double value) { return e.cumulativeProbability < value; });
	if (it == entries.end()) return size() - 1;
	return int(it - entries.begin());
}
