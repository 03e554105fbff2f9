// How many threads the library's work inside one conversion may use.
//
// The count defaults to the machine's cores; the environment variable
// ZELO_THREADS (a whole number from 1 on, read whenever the count is
// needed) overrides that, and SetThreadCount overrides both. 1 keeps every step on the caller's thread. Whatever the
// count, outputs are byte for byte those of one thread, and callbacks come
// on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zelo {

constexpr int32_t kMaxThreads = 64;

// The count in effect, 1..kMaxThreads.
int32_t ThreadCount();
// Sets the count (clamped to 1..kMaxThreads); 0 or below returns to the
// default (ZELO_THREADS, else the cores). Takes effect at the next output
// or source opened.
void SetThreadCount(int32_t n);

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

}  // namespace zelo
