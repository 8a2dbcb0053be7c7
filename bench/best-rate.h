// A benchmark reporter: console output as usual, plus the best bytes per second of each
// benchmark over its repetitions (--benchmark_repetitions), which keeps the ratios steady
// on a busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> bytes_per_second;

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && it != r.counters.end()) {
        double &best = bytes_per_second[r.benchmark_name()];
        best = std::max(best, double(it->second));
      }
    }
  }
};
