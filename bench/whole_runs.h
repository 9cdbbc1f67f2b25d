#pragma once

// Timing of whole jobs and running reference programs, for the benchmarks that compare a
// job of ours with a command doing the same work.

#include <chrono>
#include <string>
#include <vector>

#include "vandrel/testing/fixtures.h"

namespace vandrel::bench {

// Wall-clock seconds that `job` takes.
template <class F>
double seconds(F&& job) {
  const auto start = std::chrono::steady_clock::now();
  job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a reference program; true when it exits with 0.
inline bool run(const std::vector<std::string>& argv) { return testing::run_command(argv).exit_code == 0; }

}  // namespace vandrel::bench
