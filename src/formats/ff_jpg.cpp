// JPEG files through the image library's whole-file helpers: grey files load
// as 8-bit grey pictures, everything else as 24 bits; written at 24 bits with
// the module's quality.
#include "formats/format.h"
#include "formats/ff_jpg.h"

#include <algorithm>
#include <exception>
#include <string>

#include "formats/ffbasic.h"
#include "formats/module_services.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/imagelib.h"

namespace zelo {

ModuleSetting<int32_t> JPGQualityValue = 85;

namespace {

// The smallest picture the loads of this thread must give (0, 0: whole).
thread_local int32_t g_atLeastWidth = 0, g_atLeastHeight = 0;

constexpr int32_t kLoc = 4800;  // raise sites of this unit: kLoc + n

// The library's reason goes with the error as a warning (the trace shows it)
// and as its detail.
void RaiseWithReason(const std::string& name, int32_t code, int32_t location) {
  const char* reason = ImgLibJpegMessage();
  const bool given = reason != nullptr && *reason != '\0';
  if (given) ErrWarnMsg(ERR_TEXT, reason, location);
  ErrDetailNext(ERR_IMG, code, given ? name + ": " + reason : name);
  ErrRaise(ERR_IMG, code, location);
}

// The kind of JPEG the file's frame header names when the image library does
// not decode that kind (12 and 16-bit samples, lossless coding), else "".
std::string UnsupportedKind_(const std::string& name) {
  int32_t handle = UNDEF;
  std::string kind;
  ProtectedKeep([&] {
    FOpen(handle, name, FM_READ);
    uint8_t b[4];
    int64_t done = 0;
    FReadSome(handle, b, 2, done);
    if (done != 2 || b[0] != 0xFF || b[1] != 0xD8) return;
    // Segments up to the first frame header.
    for (int32_t guard = 0; guard < 1000; ++guard) {
      FReadSome(handle, b, 4, done);
      if (done != 4 || b[0] != 0xFF) return;
      const uint8_t marker = b[1];
      const int32_t length = GetBE16(b + 2);
      if (marker == 0xFF || length < 2) return;
      const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (!frame) {
        FSeek(handle, FPos(handle) + length - 2);
        continue;
      }
      uint8_t precision = 0;
      FReadSome(handle, &precision, 1, done);
      if (done != 1) return;
      const bool lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
      if (lossless)
        kind = "lossless JPEG";
      else if (precision != 8)
        kind = std::to_string(precision) + "-bit JPEG";
      return;
    }
  });
  ErrClear();
  if (handle != UNDEF) FClose(handle);
  return kind;
}

// A file the image library cannot open: "Cannot open image file.", with the
// kind of JPEG it does not decode as the detail (detailed messages add
// "(FILE: 12-bit JPEG is not supported)"), else the library's reason.
void RaiseCannotOpen(const std::string& name, int32_t location) {
  const std::string kind = UnsupportedKind_(name);
  if (kind.empty()) return RaiseWithReason(name, 8, location);
  ErrDetailNext(ERR_IMG, errc::img::kCannotOpen, name + ": " + kind + " is not supported");
  ErrRaise(ERR_IMG, errc::img::kCannotOpen, location);
}

}  // namespace

int32_t JPGQuality(int32_t value) {
  if (value != UNDEF) JPGQualityValue = ClampInt(value, 0, 100);
  return JPGQualityValue;
}

void JPGInfo(const std::string& name, QffInfo* info) {
  Routine("FF_JPG.JPGInfo", [&] {
    CheckPtr(info);
    int32_t width = 0, height = 0, components = 0;
    int64_t size = 0;
    if (info_JPEG_file(name.c_str(), &width, &height, &components, &size) != 0) return RaiseCannotOpen(name, kLoc + 1);
    SetStillInfo(info, size, width, height, components, components * 8, "JFIF 1.02", width > 0 ? kTrue : kFalse);
  });
}

JPGShrinkScope::JPGShrinkScope(int32_t width, int32_t height)
    : width_(g_atLeastWidth), height_(g_atLeastHeight) {
  // The reduced picture stays at least one and a half times the size: the
  // reduction works on each 8 x 8 block alone (1/8 keeps only the block's
  // mean), and what is left to shrink must average over several of its
  // pixels for the blocks not to show (on photographs with fine detail a
  // last step of less than 1.5 loses up to 3 dB against resampling the
  // whole picture; from 1.5 on the result is as close or closer).
  const bool bounded = width > 0 && height > 0;
  g_atLeastWidth = bounded ? int32_t(std::min<int64_t>(INT32_MAX, (3 * int64_t(width) + 1) / 2)) : 0;
  g_atLeastHeight = bounded ? int32_t(std::min<int64_t>(INT32_MAX, (3 * int64_t(height) + 1) / 2)) : 0;
}

JPGShrinkScope::~JPGShrinkScope() {
  g_atLeastWidth = width_;
  g_atLeastHeight = height_;
}

void JPGLoad(const std::string& name, Qimg* img) {
  Routine("FF_JPG.JPGLoad", [&] {
    CheckPtr(img);
    // One read of the file: the pixels are allocated once the header gave
    // the (possibly reduced) size.
    struct Target {
      Qimg* img;
      bool sized;  // the header was read and the picture accepted
      std::exception_ptr failure;
    } target{img, false, nullptr};
    const JpegAllocate allocate = [](void* context, int32_t width, int32_t height, int32_t components,
                                     int64_t* capacity) -> uint8_t* {
      Target& t = *static_cast<Target*>(context);
      t.sized = true;
      try {
        if (!ImgGeometryValid(width, height, components * 8)) ErrRaise(ERR_IMG, errc::img::kHeaderInvalid, kLoc + 10);
        _imgalloc_(t.img, width, height, components * 8, kLoc + 11, "FF_JPG.JPGLoad.img");
        *capacity = t.img->pixSize;
        return ImgPixels(t.img);
      } catch (...) {
        t.failure = std::current_exception();
        return nullptr;
      }
    };
    int32_t width = 0, height = 0, components = 0;
    if (load_JPEG_file(name.c_str(), g_atLeastWidth, g_atLeastHeight, allocate, &target, &width,
                       &height, &components) != 0) {
      if (target.failure) std::rethrow_exception(target.failure);
      if (!target.sized) return RaiseCannotOpen(name, kLoc + 1);
      return RaiseWithReason(name, 8, kLoc + 12);
    }
    ImgSetGeometry(img, width, height, components * 8);
    if (components == 1) GreyPalette_(&img->pal[0][0]);
    ErrRaise(ERR_IMG, 0, kLoc + 13);
  });
}

void JPGSave(const std::string& name, Qimg* img) {
  Routine("FF_JPG.JPGSave", [&] {
    FDelete(name);
    QffInitData work;
    FFInit(FF_JPG, &work, img, 1);
    const Qimg* src = work.img;
    if (write_JPEG_file(name.c_str(), ImgPixels(src), src->resX, src->resY, JPGQualityValue) != 0)
      return RaiseWithReason(name, 11, kLoc + 20);
    FFDone(&work);
    ErrRaise(ERR_IMG, 0, kLoc + 21);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffOptions kJpgOptions = {
    .setQuality = [](QffSave* s, int32_t v) { s->jpgQuality = v; },
    .prepare = [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) { s->quality = s->jpgQuality; return stored; },
    .handOver = [](const QffSave& s) { if (s.quality != UNDEF) JPGQuality(s.quality); },
};
std::string JpgCodecName(const QffSave& s) { return "JPEG quality: " + std::to_string(s.jpgQuality) + "%"; }
}  // namespace

namespace {
constexpr QffRow kJpgRead = {8, 0x09, ".jpg.jpeg.jif.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group", "JPEG, Joint Photographic Experts Group"};
constexpr QffRow kJpgWrite = {8, 0x09, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group", "JPEG, Joint Photographic Experts Group"};
}  // namespace

extern const QffFormat kFormatJpg;
const QffFormat kFormatJpg = {
    .id = FF_JPG,
    .read = &kJpgRead,
    .write = &kJpgWrite,
    .storedDepth = {24, 24, 24, 24, 24, 24},
    .kind = QffKind::Still,
    .info = JPGInfo,
    .load = JPGLoad,
    .save = JPGSave,
    .options = &kJpgOptions,
    .codecName = JpgCodecName,
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) {
          SetCodecText(info, "ISO/IEC IS 10918-1, ITU-T T.81");
          SetCodecRange(ZELO_CODEC_RANGE(info, quality), true, 85, 0, 100);
        },
    .name = "jpeg",
    .summary = "JPEG picture",
    .limitName = "JPEG",
    // libjpeg codes at most 65500 pixels on a side (JPEG_MAX_DIMENSION).
    .writeLimit = {65500, 65500},
};

}  // namespace zelo
