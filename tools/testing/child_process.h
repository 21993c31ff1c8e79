// Runs a program as a black box for the tests of the installed programs: feeds its standard
// input, collects both outputs and reports how it ended, how long it took and how much memory
// it held.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace qs::testing {

struct ChildOptions {
  std::vector<std::string> args;  // after the program's own name
  std::string input;
  bool keep_input_open = false;      // leave standard input open once the input is written
  std::string output_path;           // when set, standard output goes to this file, not a pipe
  std::vector<std::string> env;      // "NAME=value"; empty: the test's own environment
  rlim_t stack_limit = 0;            // bytes; 0 keeps the test's own
  std::chrono::seconds give_up{60};  // then the child is killed and the test fails
};

struct ChildRun {
  std::string out;
  std::string err;
  int exit_status = -1;   // -1 unless the program exited normally
  int signal = 0;         // the signal that ended it, if any
  size_t input_taken = 0; // bytes of the input that went into the pipe
  double seconds = 0;     // from the start to the end of the program
  long max_rss_kib = 0;   // the program's peak resident memory
};

ChildRun run_child(const std::string &program, const ChildOptions &options = {});

}  // namespace qs::testing
