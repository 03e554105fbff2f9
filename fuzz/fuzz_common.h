// What the file-reader fuzz targets share: the input becomes a file in a
// private folder of this process, each step runs in a keeping frame, and a
// broken invariant aborts (the fuzzer reports it with the input).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "api/library.h"
#include "formats/ffinfo.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// The private folder of this process for the files a target writes (fuzzers
// may run side by side): made on first use under $TMPDIR (else /tmp) and
// removed with its contents when the process ends normally.
inline const std::string& TempDir() {
  static char path[4096];  // outlives every static object: the exit handler reads it
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zelo-fuzz-XXXXXX";
    Check(pattern.size() < sizeof path && ::mkdtemp(pattern.data()) != nullptr, "private temporary folder");
    std::memcpy(path, pattern.c_str(), pattern.size() + 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    });
    return pattern;
  }();
  return dir;
}

// A file name in the private folder.
inline std::string TempName(const char* ext) { return TempDir() + "/input" + ext; }

// The one input file name of a target whose inputs carry extension ext.
inline const std::string& InputName(const char* ext) {
  static const std::string name = TempName(ext);
  return name;
}

// The library's start for targets that need nothing else.
#define ZELO_FUZZ_LIBRARY_INIT()                           \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {     \
    zelo::LibraryInit();                                   \
    return 0;                                              \
  }

inline void WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  Check(f != nullptr, "temporary file");
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// Runs work in a keeping frame; true when it left no error.
template <class Work>
bool Succeeds(Work&& work) {
  ProtectedKeep(work);
  const bool ok = ErrNone();
  ErrClear();
  return ok;
}

// The body of a movie or sound reader's target: the input is opened into a
// fresh record, read by `read`, closed (which must succeed after a good
// open), and its information taken; nothing may stay allocated or open.
template <class Record, class Open, class Read, class Close, class Info>
int RunFileReader(const uint8_t* data, size_t size, const std::string& name, Open open, Read read,
                  Close close, Info info) {
  WriteInput(name, data, size);
  const int32_t blocks = MemCount(), files = FCount();
  auto record = std::make_unique<Record>();
  if (Succeeds([&] { open(record.get(), name); })) {
    read(record.get());
    Check(Succeeds([&] { close(record.get()); }), "closing a file opened for reading failed");
  }
  QffInfo fi;
  Succeeds([&] { info(name, &fi); });
  Check(MemCount() == blocks, "tracked blocks left over");
  Check(FCount() == files, "files left open");
  std::remove(name.c_str());
  return 0;
}

}  // namespace zelo::fuzz
