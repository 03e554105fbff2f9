// Clocks of the benchmarks: this thread's CPU time, the best wall and CPU
// time of repeated runs, and the machine's load while they ran.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace bench {

inline double ThreadCpuMs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Best wall time and best thread CPU time of n runs, in milliseconds.
struct Timing {
  double wall, cpu;
};
inline Timing BestTiming(int runs, const std::function<void()>& fn) {
  Timing best{1e30, 1e30};
  for (int i = 0; i < runs; ++i) {
    const double c0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best.wall = std::min(best.wall, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    best.cpu = std::min(best.cpu, ThreadCpuMs() - c0);
  }
  return best;
}

// The one-minute load average (-1 when unknown): peers timed on a busy
// machine say so beside their figures.
inline double LoadAverage() {
  double l = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = -1;
    std::fclose(f);
  }
  return l;
}

}  // namespace bench
