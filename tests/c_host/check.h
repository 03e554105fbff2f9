/* The checks of the C hosts: a failure is printed with its place and
 * counted in `failures`; main returns non-zero when any failed. */
#ifndef ZELO_TEST_CHECK_H
#define ZELO_TEST_CHECK_H

#include <stdio.h>

/* Being static in a header, each source file that includes it gets its own counter; main turns a
   non-zero count into exit status 1. */
static int failures = 0;

/* The do/while (0) wrapper lets the macro stand as one statement, so it works after an unbraced
   if. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

/* Each argument is evaluated exactly once and widened to long long, so calls like convert(&job)
   run once and mixed integer types compare by value. */
#define CHECK_INT(a, b)                                                              \
  do {                                                                               \
    long long a_ = (long long)(a), b_ = (long long)(b);                              \
    if (a_ != b_) {                                                                  \
      fprintf(stderr, "%s:%d: %s is %lld, want %lld\n", __FILE__, __LINE__, #a, a_, b_); \
      failures++;                                                                    \
    }                                                                                \
  } while (0)

#endif
