// The benchmark's tables: one row per image, the set's totals, the lower
// bound item by item, where the rest goes step by step, and the closing
// line `bench: median ratio R over N images, worst W`.
#pragma once

#include <cstdio>
#include <vector>

#include "tools/bench/bench_setup.h"

namespace kestan::bench {

struct Summary {
    double medianRatio = 0;
    double worstRatio = 0;
    int images = 0;
};

Summary Summarise(const std::vector<ImageRun>& runs);

void PrintHeader(std::FILE* out, const AdapterSettings& settings);
void PrintImageTable(std::FILE* out, const std::vector<ImageRun>& runs);
void PrintBoundItems(std::FILE* out, const std::vector<ImageRun>& runs);
void PrintExcessBySteps(std::FILE* out, const std::vector<ImageRun>& runs);
// Every step of one cycle, in order.
void PrintSteps(std::FILE* out, const ImageRun& run);
// The processor time the runs took: the updater's and the simulator's own
// work for a whole cycle, with every sleep virtual and so free.
void PrintHostWork(std::FILE* out, const std::vector<ImageRun>& runs, double cpuSeconds);
void PrintSummaryLine(std::FILE* out, const Summary& summary);

}  // namespace kestan::bench
