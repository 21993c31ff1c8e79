// Side-by-side results as ratios. A benchmark program that compares two measurements hands its
// pairs to run_with_ratios instead of using benchmark_main: the benchmarks run as usual (five
// repetitions in random interleaving unless the command line asks otherwise), and after the
// table each ratio is printed as the median over the repetitions with its spread.
#pragma once

#include <string>
#include <vector>

namespace qs::bench {

struct Ratio {
  std::string label;
  std::string numerator;    // full benchmark names, as the table prints them
  std::string denominator;
  double target = 0;        // 0: no target
  bool at_most = false;     // the target is an upper bound rather than a lower one
  bool real_time = false;   // wall-clock time (for work done in other processes) instead of CPU time
};

// A line printed after the ratios (for example a memory comparison measured outside the runs).
struct Note {
  std::string text;
};

int run_with_ratios(int argc, char **argv, const std::vector<Ratio> &ratios, const std::vector<Note> &notes = {});

}  // namespace qs::bench
