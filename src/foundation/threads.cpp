// The thread count of the library's internal workers.
#include "foundation/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace zelo {
namespace {

std::atomic<int32_t> g_threads{0};  // 0: not set, the default applies

// ZELO_THREADS is read at every use, so a program may set it at any time
// before a conversion; the cores are counted once.
int32_t DefaultCount() {
  if (const char* env = std::getenv("ZELO_THREADS"); env != nullptr && *env != '\0') {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= 1) return int32_t(std::min<long>(v, kMaxThreads));
  }
  static const int32_t cores = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return int32_t(std::clamp<unsigned>(n == 0 ? 1 : n, 1, kMaxThreads));
  }();
  return cores;
}

}  // namespace

int32_t ThreadCount() {
  const int32_t n = g_threads.load(std::memory_order_relaxed);
  return n > 0 ? n : DefaultCount();
}

void SetThreadCount(int32_t n) {
  g_threads.store(n <= 0 ? 0 : std::min(n, kMaxThreads), std::memory_order_relaxed);
}

}  // namespace zelo
