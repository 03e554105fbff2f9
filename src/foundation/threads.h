// How many threads the library's work inside one conversion may use.
//
// The count defaults to the machine's cores; the environment variable
// ZELO_THREADS (a whole number from 1 on, read whenever the count is
// needed) overrides that, and SetThreadCount overrides both. 1 keeps every step on the caller's thread. Whatever the
// count, outputs are byte for byte those of one thread, and callbacks come
// on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace zelo {

constexpr int32_t kMaxThreads = 64;

// The count in effect, 1..kMaxThreads.
int32_t ThreadCount();
// Sets the count (clamped to 1..kMaxThreads); 0 or below returns to the
// default (ZELO_THREADS, else the cores). Takes effect at the next output
// or source opened.
void SetThreadCount(int32_t n);

// A module-wide setting (a writer's compression, level or quality): one
// value for the process, read and written whole from any thread. A file
// being written takes the value when it is opened, so changing the setting
// meanwhile (another host thread setting up its output) leaves that file
// as it began. A copy is the value at the time of copying.
template <class T>
class ModuleSetting {
 public:
  constexpr ModuleSetting(T value) : v_(value) {}  // NOLINT: stands for a plain variable
  ModuleSetting(const ModuleSetting& other) : v_(other.Get()) {}
  ModuleSetting& operator=(const ModuleSetting& other) {
    Set(other.Get());
    return *this;
  }
  ModuleSetting& operator=(T value) {
    Set(value);
    return *this;
  }
  operator T() const { return Get(); }  // NOLINT: read like a plain variable
  T Get() const { return v_.load(std::memory_order_relaxed); }
  void Set(T value) { v_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

// Buffers of one size handed out again once released, for frames passed
// between threads: a fresh large block costs a page fault per 4 KB touched.
// Each buffer keeps the pool alive, so buffers may outlive whoever made the
// pool; at most `keep` wait for reuse. Take and release on any thread.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  BufferPool(size_t size, size_t keep) : size_(size), keep_(keep) {}
  ~BufferPool() {
    for (uint8_t* b : spare_) delete[] b;
  }
  // A buffer, or null when memory is short.
  std::shared_ptr<uint8_t[]> Take() {
    uint8_t* b = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (!spare_.empty()) {
        b = spare_.back();
        spare_.pop_back();
      }
    }
    if (b == nullptr) b = new (std::nothrow) uint8_t[size_];
    if (b == nullptr) return nullptr;
    return std::shared_ptr<uint8_t[]>(b, [pool = shared_from_this()](uint8_t* x) { pool->Give(x); });
  }

 private:
  void Give(uint8_t* b) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (spare_.size() < keep_) {
        spare_.push_back(b);
        return;
      }
    }
    delete[] b;
  }

  const size_t size_, keep_;
  std::mutex m_;
  std::vector<uint8_t*> spare_;
};

// Jobs done on worker threads and taken back in the order they were given:
// each worker takes the oldest job nobody has taken, and the owner takes
// done jobs from the front, so what reaches a file comes in the order one
// thread would give it, whatever the number of workers. Worker i runs
// work(i, job) outside the lock and must not throw. Submit, Front, PopFront
// and InFlight are for the one thread that owns the queue.
template <class Job>
class OrderedWork {
 public:
  using Work = std::function<void(size_t worker, Job& job)>;

  OrderedWork(size_t workers, Work work) : work_(std::move(work)) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  // Waits for the jobs the workers hold; jobs nobody took are dropped.
  ~OrderedWork() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  void Submit(Job job) {
    std::lock_guard<std::mutex> lock(m_);
    jobs_.push_back(Entry{std::move(job)});
    wake_.notify_one();
  }
  // The oldest job once it is done (waiting for it when `wait` is set); null
  // when none is in flight, or when it is not done and `wait` is not set.
  Job* Front(bool wait) {
    std::unique_lock<std::mutex> lock(m_);
    if (jobs_.empty()) return nullptr;
    Entry& e = jobs_.front();
    if (!e.done) {
      if (!wait) return nullptr;
      finished_.wait(lock, [&e] { return e.done; });
    }
    return &e.job;
  }
  // Drops the front job (done: Front returned it).
  void PopFront() {
    std::lock_guard<std::mutex> lock(m_);
    jobs_.pop_front();
    --taken_;
  }
  size_t InFlight() {
    std::lock_guard<std::mutex> lock(m_);
    return jobs_.size();
  }

 private:
  struct Entry {
    Job job;
    bool done = false;
  };

  // Jobs are taken oldest first, so the taken ones are the first taken_.
  void Run(size_t worker) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || taken_ < jobs_.size(); });
      if (stop_) return;
      Entry& e = jobs_[taken_++];
      lock.unlock();
      work_(worker, e.job);
      lock.lock();
      e.done = true;
      finished_.notify_all();
    }
  }

  const Work work_;
  std::mutex m_;
  std::condition_variable wake_, finished_;
  std::deque<Entry> jobs_;  // in the order given; entries stay put until popped
  size_t taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is set up
};

}  // namespace zelo
