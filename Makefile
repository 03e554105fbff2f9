# The two set-up commands of the README: `make demo` and `make test`. Both
# install the Debian packages they need first.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build test test-valgrind test-asan test-tsan demo fuzz bench install clean

all: build

deps:
	@tools/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

# Every test under valgrind memcheck, whole: the round-trip matrix of all
# formats, AVI codecs, sizes and depths, and the sample corpora (`make test`
# runs a reduced set of them).
test-valgrind: build
	ctest --test-dir $(BUILD_DIR) -C full -L valgrind --output-on-failure -j$(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@[ -f $(ASAN_DIR)/CMakeCache.txt ] || cmake -S . -B $(ASAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DZELO_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan_suppressions.txt \
	  ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS)

# The tests of threads (label tsan) built with ThreadSanitizer: host threads
# beside the library's worker threads, and the outputs coded on workers.
# Reports from third-party libraries only are suppressed, each with its
# reason, in tests/support/tsan_suppressions.txt.
test-tsan: deps
	@[ -f $(TSAN_DIR)/CMakeCache.txt ] || cmake -S . -B $(TSAN_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_TSAN=ON
	cmake --build $(TSAN_DIR) -j$(JOBS) --target c_host_host_threads test_conversion
	ctest --test-dir $(TSAN_DIR) -L tsan --output-on-failure -j$(JOBS)
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/tests/support/tsan_suppressions.txt" \
	  ctest --test-dir $(TSAN_DIR) -R 'ThreadedMovie|ThreadCount' --output-on-failure -j$(JOBS)

# Makes its own pictures and sound, converts them to JEX and to AVI with
# sound, and prints what zelo info says of both.
demo: build
	tools/demo.sh $(BUILD_DIR)

# libFuzzer targets (clang); run one with e.g. build-fuzz/fuzz/bmp_fuzzer -max_total_time=600
fuzz:
	@tools/install-deps.sh --extra
	@[ -f $(FUZZ_DIR)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELO_FUZZ=ON -DZELO_TESTS=ON
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target fuzzers

bench: deps
	@tools/install-deps.sh --extra
	@[ -f build-bench/CMakeCache.txt ] || cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DZELO_BENCH=ON -DZELO_TESTS=OFF
	cmake --build build-bench -j$(JOBS)

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) build-bench
