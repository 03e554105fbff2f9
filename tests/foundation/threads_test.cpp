#include "foundation/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace zelo {
namespace {

struct Job {
  int n = 0;
  int result = 0;
  size_t worker = 0;
};

// Jobs that finish out of order (later ones sooner) still come back in the
// order given, each done once, by every worker; a bounded queue as the
// writers keep it (room first) loses nothing.
TEST(OrderedWork, DoneJobsComeBackInOrderGiven) {
  for (size_t workers : {1, 2, 5}) {
    std::atomic<int> calls{0};
    OrderedWork<Job> work(workers, [&calls](size_t worker, Job& job) {
      std::this_thread::sleep_for(std::chrono::microseconds((7 - job.n % 7) * 100));
      job.result = job.n * job.n;
      job.worker = worker;
      ++calls;
    });
    std::vector<int> seen;
    std::set<size_t> usedWorkers;
    auto take = [&](bool wait) {
      while (Job* j = work.Front(wait)) {
        wait = false;
        EXPECT_EQ(j->result, j->n * j->n);
        seen.push_back(j->n);
        usedWorkers.insert(j->worker);
        work.PopFront();
      }
    };
    for (int i = 0; i < 60; ++i) {
      while (work.InFlight() >= 4 * workers) take(true);
      work.Submit(Job{i});
      take(false);
    }
    while (work.InFlight() > 0) take(true);
    ASSERT_EQ(seen.size(), 60u) << workers << " workers";
    for (int i = 0; i < 60; ++i) EXPECT_EQ(seen[size_t(i)], i) << workers << " workers";
    EXPECT_EQ(calls.load(), 60);
    for (size_t w : usedWorkers) EXPECT_LT(w, workers);
  }
}

// Nothing in flight: Front gives null whether or not it may wait.
TEST(OrderedWork, EmptyFrontIsNull) {
  OrderedWork<Job> work(2, [](size_t, Job&) {});
  EXPECT_EQ(work.Front(false), nullptr);
  EXPECT_EQ(work.Front(true), nullptr);
  EXPECT_EQ(work.InFlight(), 0u);
}

// A queue let go with jobs still waiting and one being worked on stops at
// once after that one (no hang, no work on freed jobs).
TEST(OrderedWork, LetGoWithJobsWaiting) {
  std::atomic<int> started{0};
  {
    OrderedWork<Job> work(1, [&started](size_t, Job&) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    for (int i = 0; i < 10; ++i) work.Submit(Job{i});
    while (started.load() == 0) std::this_thread::yield();
  }
  EXPECT_LT(started.load(), 10);
}

}  // namespace
}  // namespace zelo
