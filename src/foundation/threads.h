// How many threads the library's work inside one conversion may use.
//
// The count defaults to the machine's cores; the environment variable
// ZELO_THREADS (a whole number from 1 on, read whenever the count is
// needed) overrides that, and SetThreadCount overrides both. 1 keeps every step on the caller's thread. Whatever the
// count, outputs are byte for byte those of one thread, and callbacks come
// on the caller's thread.
#pragma once

#include <cstdint>

namespace zelo {

constexpr int32_t kMaxThreads = 64;

// The count in effect, 1..kMaxThreads.
int32_t ThreadCount();
// Sets the count (clamped to 1..kMaxThreads); 0 or below returns to the
// default (ZELO_THREADS, else the cores). Takes effect at the next output
// or source opened.
void SetThreadCount(int32_t n);

}  // namespace zelo
