// Fuzzes the media reader (MP4/MOV, Matroska/WebM, MPEG-TS, ASF, FLV, FLAC,
// Ogg Opus, AAC, AIFF). The input is opened by content, its pictures read
// in order and by jumps (back to the start, into the middle, the last), its
// sound in pieces and from other positions. Whatever the file holds, every
// step ends with a picture of a sane size, sound within what was asked, or
// a text saying why not.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "platform/avmedia.h"

namespace {

using namespace zelo;
using fuzz::Check;

// Work per input at most.
constexpr int64_t kFrameBudget = 48;
constexpr int64_t kSampleBudget = 1 << 17;

void ReadPictures(av::MediaReader& r) {
  const av::MediaInfo& mi = r.Info();
  const int64_t frames = mi.frames;
  auto read = [&](int64_t n) {
    av::MediaReader::Picture p;
    std::string error;
    if (!r.ReadPicture(n, p, error)) {
      Check(!error.empty(), "a picture refused without a reason");
      return false;
    }
    Check(p.data != nullptr && p.width > 0 && p.height > 0 && p.stride >= int64_t(p.width) * 3,
          "a picture of no size");
    // Touch the last byte: it must be ours to read.
    volatile uint8_t last = p.data[(p.height - 1) * p.stride + p.width * 3 - 1];
    (void)last;
    return true;
  };
  for (int64_t n = 0; n < frames && n < kFrameBudget; ++n)
    if (!read(n)) break;
  for (int64_t n : {frames / 2, int64_t(0), frames - 1, frames, int64_t(-1)}) read(n);
}

void ReadSound(av::MediaReader& r) {
  const av::MediaInfo& mi = r.Info();
  if (mi.outChannels < 1 || mi.outChannels > 8) return;
  std::vector<int16_t> buf(size_t(4096) * size_t(mi.outChannels));
  std::string error;
  for (int64_t pos = 0; pos < mi.samples && pos < kSampleBudget;) {
    const int64_t got = r.ReadSound(pos, buf.data(), 4096, error);
    Check(got <= 4096, "more sound than asked for");
    if (got <= 0) {
      Check(got == 0 || !error.empty(), "sound refused without a reason");
      break;
    }
    pos += got;
  }
  for (int64_t pos : {mi.samples / 2, int64_t(7), mi.samples - 1, mi.samples + 5})
    Check(r.ReadSound(pos, buf.data(), 1000, error) <= 1000, "more sound than asked for");
}

}  // namespace

ZELO_FUZZ_LIBRARY_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& name = fuzz::InputName(".media");
  fuzz::WriteInput(name, data, size);
  {
    av::MediaReader r;
    av::OpenFailure failure;
    std::string error;
    if (r.Open(name, failure, error)) {
      const av::MediaInfo& mi = r.Info();
      Check(mi.hasVideo || mi.hasAudio, "a file of neither pictures nor sound opened");
      Check(!mi.hasVideo || (mi.width > 0 && mi.height > 0 && mi.frames >= 0), "pictures of no size");
      ReadPictures(r);
      ReadSound(r);
      r.TakeWarnings();
    } else {
      Check(failure != av::OpenFailure::kNone && !error.empty(), "a file refused without a reason");
    }
  }
  std::remove(name.c_str());
  return 0;
}
