#pragma once

// The memory of a program and every process it started (the web engine's
// web and network processes), counted so that pages the processes share
// (the engine's library, mapped by each) count once.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench_support {

struct Usage {
  long rss_kb = 0;     // each process's resident pages, summed: shared pages count once per process
  long pss_kb = 0;     // shared pages split among all their users
  long unique_kb = 0;  // every page frame the family holds, once (0 without access to frame numbers)
  std::string parts;
  std::vector<pid_t> pids;

  // The best count available: distinct page frames, else the proportional sum.
  long best_kb() const { return unique_kb > 0 ? unique_kb : pss_kb; }
};

// The process `root` and all its descendants.
Usage family_usage(pid_t root);

}  // namespace bench_support
