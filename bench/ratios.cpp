/*
 * Runs the benchmarks through a console reporter that also files each repetition's per-iteration
 * CPU and wall time under the benchmark's full name, then prints every requested ratio. Five
 * repetitions and random interleaving are added to the arguments unless the command line already
 * sets them. Each ratio pairs the numerator's and denominator's runs by repetition index and
 * prints the median quotient with its lowest and highest, checked against the target when one is
 * set.
 */
#include "ratios.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace qs::bench {
namespace {

struct Times {
  std::map<int64_t, double> cpu;   // per iteration, by repetition
  std::map<int64_t, double> real;
};

// The console table as usual, keeping every repetition's times.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // Aggregate rows and runs that hit an error are left out, so a benchmark skipped in every
      // repetition has no entry.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Dividing by the unit's multiplier puts every time in seconds whatever unit the benchmark
      // reports in: 250 in microseconds becomes 250 / 1e6 = 0.00025 s.
      const double scale = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times &t = times[run.benchmark_name()];
      const int64_t rep = run.repetition_index < 0 ? 0 : run.repetition_index;
      t.cpu[rep] = run.GetAdjustedCPUTime() / scale;
      t.real[rep] = run.GetAdjustedRealTime() / scale;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Keyed by the full name, including arguments and any "/real_time" suffix, which is the form a
  // Ratio must name.
  std::map<std::string, Times> times;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // Example: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5; the one caller never passes an empty vector.
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool has_flag(int argc, char **argv, const char *flag) {
  for (int i = 1; i < argc; ++i) {
    // A prefix match, so "--benchmark_repetitions=3" counts as given.
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

int run_with_ratios(int argc, char **argv, const std::vector<Ratio> &ratios, const std::vector<Note> &notes) {
  std::vector<char *> args(argv, argv + argc);
  // Static so the pointers handed to the library stay valid for the whole run.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
  if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\nRatios (time of the first over time of the second; median of the repetitions, spread):\n");
  for (const Ratio &r : ratios) {
    auto a = collector.times.find(r.numerator);
    auto b = collector.times.find(r.denominator);
    if (a == collector.times.end() || b == collector.times.end()) continue;  // filtered out
    const auto &num = r.real_time ? a->second.real : a->second.cpu;
    const auto &den = r.real_time ? b->second.real : b->second.cpu;
    std::vector<double> values;
    for (const auto &[rep, t] : num) {
      auto other = den.find(rep);
      // Only repetitions present on both sides pair up, and a zero denominator drops that
      // repetition.
      if (other != den.end() && other->second > 0) values.push_back(t / other->second);
    }
    if (values.empty()) continue;
    const double m = median(values);
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-58s %6.2f  (%.2f to %.2f, %zu runs, %s time)", r.label.c_str(), m, *low, *high, values.size(),
                r.real_time ? "real" : "CPU");
    if (r.target > 0) {
      // Example: a target of 2.0 with at_most prints "met" for a median of 1.7 and "MISSED" for
      // 2.3.
      const bool met = r.at_most ? m <= r.target : m >= r.target;
      std::printf("  target %s %.2f: %s", r.at_most ? "<=" : ">=", r.target, met ? "met" : "MISSED");
    }
    std::printf("\n");
  }
  for (const Note &note : notes) std::printf("  %s\n", note.text.c_str());
  return 0;
}

}  // namespace qs::bench
