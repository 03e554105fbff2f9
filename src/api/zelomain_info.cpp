// File information, output format ids and the codecs each output format
// offers.
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/frame.h"
#include "api/handles.h"
#include "api/zeloapi.h"
#include "conversion/uni.h"
#include "api/zelorec.h"
#include "conversion/ffsave.h"
#include "formats/avicodecs.h"
#include "image/imgbasic.h"
#include "formats/module_services.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/colournames.h"
#include "foundation/errors.h"

using namespace zelo;

namespace {

// Copies a text into a fixed field, cut to fit, always terminated.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // The length is capped at N - 1 so the terminating zero always fits. For example, with N = 8 and
  // a 10-character text, 7 characters are copied and the zero lands at index 7. An empty text
  // leaves only the terminator.
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// A blank-separated list into a fixed field: the entries that fit whole.
template <size_t N>
void CopyList(char (&field)[N], const std::string& list) {
  // When the list is too long, the cut falls at the last blank at or before index N - 1, so the
  // entry that crosses the limit is dropped whole. For example, N = 8 and "bmp jpg tiff" gives
  // rfind(' ', 7) = 7 and the field "bmp jpg". A list too long with no blank in reach gives an
  // empty field.
  size_t n = list.size();
  if (n > N - 1) {
    n = list.rfind(' ', N - 1);
    if (n == std::string::npos) n = 0;
  }
  CopyField(field, list.substr(0, n));
}

// Codec indices are counted from 1, so index 1 becomes codec 0. The defaults (a zeroed record, the
// format, the codec and the default description) are set before the format's describeCodec hook
// runs. A hook that fills only some fields therefore leaves the defaults in the rest.
void DescribeCodec(int32_t format, ZeloCodecInfo* info, int32_t index) {
  std::memset(info, 0, sizeof *info);
  info->format = format;
  info->codec = index - 1;
  CopyField(info->description, index == 2 ? "Run length encoded (RLE)" : "Uncompressed, full frames");
  const QffFormat* f = FFFormat(format);
  if (f != nullptr && f->describeCodec != nullptr) f->describeCodec(info, index);
}

}  // namespace

extern "C" {

ZELO_API void ZELO_CALL ZeloGetFileInfo(const char* fileName, ZeloFileInfo* info, ZeloBool sequence) {
  api::FramedStatus("zelomain.ZeloGetFileInfo", [&] {
    CheckPtr(info);
    // The record is zeroed before anything can fail, so a host that ignores the warning reads an
    // all-zero record, not stale data.
    std::memset(info, 0, sizeof *info);
    QUniInfo ui;
    // A nonzero `sequence` passes INT32_MAX instead of 1 as UniInfo's third argument. A
    // description whose kind is none of still, sequence or movie counts as a failure, just like
    // UniInfo returning false.
    const bool described =
        UniInfo(StrText(CheckPtr(fileName)), &ui, sequence != 0 ? INT32_MAX : 1, false) &&
        (ui.kind == UNI_STILL || ui.kind == UNI_SEQUENCE || ui.kind == UNI_MOVIE);
    if (!described) {
      // The description failed and left only a warning (or nothing, when no
      // format could describe the file): the host is told.
      return ErrRaiseWarning(ERR_FILE, errc::file::kNotFound, 6801);
    }
    const QffMedia& m = ui.media;
    CopyField(info->fileName, ui.fileName);
    CopyField(info->description, ui.description);
    // The total size is handed to the host as a double.
    info->totalSize = static_cast<double>(ui.totalSize);
    info->hasPictures = m.hasPictures ? ZELO_TRUE : ZELO_FALSE;
    info->picturesReadable = m.picturesReadable ? ZELO_TRUE : ZELO_FALSE;
    CopyField(info->videoCompression, m.videoName);
    info->frames = m.frames;
    info->videoDuration = m.duration;
    info->pictureSize = m.pictureSize;
    info->frameRate = m.frameRate;
    info->width = m.width;
    info->height = m.height;
    info->bytesPP = m.bytesPP;
    info->bpp = m.bpp;
    info->hasSound = m.hasSound ? ZELO_TRUE : ZELO_FALSE;
    info->soundReadable = m.soundReadable ? ZELO_TRUE : ZELO_FALSE;
    CopyField(info->audioCompression, m.audioName);
    info->sampleFrames = m.sampleFrames;
    info->soundDuration = m.soundDuration;
    info->pcmSize = m.pcmSize;
    info->pcmRate = m.pcmRate;
    info->pcmChannels = m.pcmChannels;
    info->pcmBits = m.pcmBits;
    info->pcmBlockAlign = m.pcmBlockAlign;
  });
}

ZELO_API int32_t ZELO_CALL ZeloGetFrameTimes(const char* fileName, double* seconds, int32_t count) {
  // The return value is the movie's frame count. Only min(frames, count) times are written, so a
  // null `seconds` or a count of 0 asks for the count alone. For example, 100 frames with count 10
  // fill seconds[0..9] and return 100. Files that are not movies with pictures give 0.
  return api::Framed("zelomain.ZeloGetFrameTimes", 0, [&] {
    QUniInfo ui;
    if (!UniInfo(StrText(CheckPtr(fileName)), &ui, 1, false)) {
      ErrRaiseWarning(ERR_FILE, errc::file::kNotFound, 6803);
      return 0;
    }
    if (ui.kind != UNI_MOVIE || !ui.media.hasPictures) return 0;
    QUni uni;
    UniOpen(&uni, &ui);
    int32_t frames = 0;
    // UniOpen has succeeded at this point, so every exit must pass UniClose. The catch closes and
    // rethrows, so a failing UniFrameSeconds leaves no open source behind.
    try {
      // Frames at one rate give no times of their own.
      if (UniFrameSeconds(&uni, 1) > 0) frames = ui.media.frames;
      // Frame i + 1 is asked for because UniFrameSeconds counts frames from 1.
      for (int32_t i = 0; seconds != nullptr && i < std::min(frames, count); ++i)
        seconds[i] = UniFrameSeconds(&uni, i + 1);
    } catch (...) {
      UniClose(&uni);
      throw;
    }
    UniClose(&uni);
    return frames;
  });
}

ZELO_API int32_t ZELO_CALL ZeloGetStoredSound(const char* fileName, ZeloStoredSound* sound) {
  return api::FramedStatus("zelomain.ZeloGetStoredSound", [&] {
    CheckPtr(sound);
    // A file without sound still succeeds, with this all-zero record.
    std::memset(sound, 0, sizeof *sound);
    QUniInfo ui;
    if (!UniInfo(StrText(CheckPtr(fileName)), &ui, 1, false))
      return ErrRaiseWarning(ERR_FILE, errc::file::kNotFound, 6802);
    const QffMedia& m = ui.media;
    if (!m.hasSound) return;
    const QWaveFormat& f = m.storedFormat;
    sound->channels = f.channels;
    // Channels and rate are filled before the noWaveFormat check, so formats that return early
    // still report them.
    sound->sampleRate = int32_t(f.samplesPerSec);
    // MPEG audio and Ogg Vorbis store no WAVE format: the PCM they decode
    // to stands in the record's place.
    if (const QffFormat* format = FFFormat(ui.id); format != nullptr && format->noWaveFormat) return;
    sound->formatTag = f.formatTag;
    // A zero stored subformat or valid-bit count falls back to the WAVE tag and the bits per
    // sample.
    sound->subFormat = m.storedSubFormat != 0 ? m.storedSubFormat : f.formatTag;
    sound->bitsPerSample = f.bitsPerSample;
    sound->validBits = m.storedValidBits != 0 ? m.storedValidBits : f.bitsPerSample;
    sound->blockAlign = f.blockAlign;
    // avgBytesPerSec is unsigned. Clamping it to INT32_MAX before the cast keeps a large value
    // from turning negative.
    sound->bytesPerSecond = int32_t(std::min<uint32_t>(f.avgBytesPerSec, INT32_MAX));
  });
}

ZELO_API int32_t ZELO_CALL ZeloGetFileFmtID(const char* fileName) {
  // UNDEF comes back when no writable output format matches the name.
  return api::Framed("zelomain.ZeloGetFileFmtID", UNDEF,
                     [&] { return api::OutputFormatID(CheckPtr(fileName)); });
}

ZELO_API int32_t ZELO_CALL ZeloGetVideoFormat(ZeloRec* rec, int32_t format, int32_t width, int32_t height,
                                              int32_t depth, int32_t* codec, int32_t* quality,
                                              int32_t* dataRate, int32_t* keyFrameRate) {
  return api::FramedStatus("zelomain.ZeloGetVideoFormat", [&] {
    api::CheckRec(rec);
    CheckPtr(codec);
    CheckPtr(quality);
    CheckPtr(dataRate);
    CheckPtr(keyFrameRate);
    // `settings` is the record's own CodecSettings, not a copy. The reset below, and whatever
    // FFSavePrepare fills in, stay in the record after the call.
    QffSave& settings = rec->CodecSettings;
    SetFormat(&settings, format);
    // Only what this format fills is in effect.
    settings.codec = settings.quality = settings.dataRate = settings.keyFrameRate = UNDEF;
    FFSavePrepare(&settings, width, height, depth);
    *codec = settings.codec;
    *quality = settings.quality;
    *dataRate = settings.dataRate;
    *keyFrameRate = settings.keyFrameRate;
  });
}

ZELO_API int32_t ZELO_CALL ZeloBayerGetHdr(const char* fileName, void* buf, int32_t bufSize) {
  return api::Framed("zelomain.ZeloBayerGetHdr", 0, [&] {
    api::TraceCall([&] {
      return "ZeloBayerGetHdr: filename=" + StrText(fileName) + ", buf=" + StrPtr(buf) +
             ", bufSize=" + StrInt(bufSize);
    });
    // The header bytes and the return value come straight from BayGetHdr. A failure inside it is
    // reported through the frame's fallback of 0.
    return BayGetHdr(CheckPtr(fileName), buf, bufSize);
  });
}

ZELO_API int32_t ZELO_CALL ZeloAviGetCustomInfo(const char* fileName, const char* id, char* buf,
                                                int32_t bufSize) {
  return api::Framed("zelomain.ZeloAviGetCustomInfo", 0, [&] {
    api::TraceCall([&] {
      return "ZeloAviGetCustomInfo: filename=" + StrText(fileName) + ", tag=" + StrText(id) +
             ", buf=" + StrPtr(buf) + ", bufSize=" + StrInt(bufSize);
    });
    CheckPtr(fileName);
    CheckPtr(id);
    std::string text;
    // A tag the file lacks leaves `text` as AviFileCustomInfo left it, and its length is what the
    // host gets back.
    AviFileCustomInfo(fileName, id, text);
    // Never a byte beyond the length the host gave: the text is cut to
    // leave room for its terminating zero.
    if (buf != nullptr && bufSize >= 1) {
      const size_t n = std::min(text.size(), size_t(bufSize) - 1);
      std::memcpy(buf, text.data(), n);
      buf[n] = '\0';
    }
    // The full length is returned even when the copy was cut, so the host can compare it with
    // bufSize - 1 and retry with a larger buffer. For example, a 20-character text and bufSize 8
    // copy 7 characters and return 20.
    return int32_t(text.size());
  });
}

ZELO_API uint32_t ZELO_CALL ZeloMakeFourCC(const char* text) {
  // FramedLight supplies 0 as the result if the call fails.
  return api::FramedLight("zelomain.ZeloMakeFourCC", 0u, [&] { return MakeFourCC(text); });
}

ZELO_API void ZELO_CALL ZeloPixelReorder(void* in, int32_t inBpp, int32_t inOrder, void* out, int32_t count) {
  api::FramedStatus("zelomain.ZeloPixelReorder", [&] {
    api::TraceCall([&] {
      return "ZeloPixelReorder: inData=" + StrPtr(in) + ", inBpp=" + StrInt(inBpp) + ", inOrg=" +
             StrInt(inOrder) + ", outData=" + StrPtr(out) + ", numPixels=" + StrInt(count);
    });
    // Only 24- and 32-bit input with a positive count is handled. Anything else returns without
    // touching either buffer.
    if ((inBpp != 24 && inBpp != 32) || count <= 0) return;
    auto* pixels = static_cast<uint8_t*>(CheckPtr(in));
    // The 32-bit pixels are packed to 24 bits in place, so the caller's input buffer is rewritten.
    // With a nonzero order the packed pixels stay in `in` and `out` is not written.
    if (inBpp == 32) Conv32To24_(pixels, pixels, count);
    if (inOrder == 0) CopySwapRB_(count, static_cast<uint8_t*>(CheckPtr(out)), pixels);
  });
}

ZELO_API uint32_t ZELO_CALL ZeloRGB(uint8_t red, uint8_t green, uint8_t blue) {
  PathScope path("zelomain.ZeloRGB");
  // Red goes in the low byte. For example, (1, 2, 3) gives 0x030201.
  return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16;
}

ZELO_API ZeloBool ZELO_CALL ZeloColorByName(const char* name, uint32_t* color) {
  PathScope path("zelomain.ZeloColorByName");
  uint8_t r = 0, g = 0, b = 0;
  // On any failure `*color` keeps its old value.
  if (name == nullptr || color == nullptr || !ColourByName(name, r, g, b)) return ZELO_FALSE;
  *color = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
  return ZELO_TRUE;
}

ZELO_API int32_t ZELO_CALL ZeloCodecsInit(int32_t format, int32_t width, int32_t height, int32_t depth) {
  return api::Framed("zelomain.ZeloCodecsInit", 0, [&]() -> int32_t {
    const QffFormat* f = FFFormat(format);
    // An unknown format, or one without a codecCount hook, offers no codecs.
    return f != nullptr && f->codecCount != nullptr ? f->codecCount(width, height, depth) : 0;
  });
}

ZELO_API int32_t ZELO_CALL ZeloCodecsGetInfo(int32_t format, ZeloCodecInfo* info, int32_t index) {
  return api::FramedStatus("zelomain.ZeloCodecsGetInfo", [&] {
    // With range checks a codec the format does not have is no answer.
    const QffFormat* f = FFFormat(format);
    // codecsCounted, when the format has it, takes precedence. Otherwise codecCount is asked with
    // all-zero dimensions.
    const int32_t count = f == nullptr                  ? 0
                          : f->codecsCounted != nullptr ? f->codecsCounted()
                          : f->codecCount != nullptr    ? f->codecCount(0, 0, 0)
                                                        : 0;
    // Without range checks the index is not checked at all, and DescribeCodec fills defaults for
    // any index.
    if (RangeChecksOn()) {
      const bool known = index >= 1 && index <= count;
      // The outcome is raised even on success, with 0, so an earlier pending error is not reported
      // as this call's. An unknown index leaves a zeroed record.
      ErrRaise(ERR_GEN, known ? 0 : 1, 6802);
      if (!known) return (void)std::memset(CheckPtr(info), 0, sizeof *info);
    }
    DescribeCodec(format, CheckPtr(info), index);
  });
}

ZELO_API int32_t ZELO_CALL ZeloGetFormats(ZeloFormatInfo* formats, int32_t count) {
  return api::Framed("zelomain.ZeloGetFormats", 0, [&]() -> int32_t {
    // A negative count is an error. A count of 0 lets `formats` be null, so a host can first ask
    // how many listings exist and then allocate.
    if (count < 0) {
      ErrRaise(ERR_GEN, errc::gen::kOutOfRange, 6804);
      return 0;
    }
    if (count > 0) CheckPtr(formats);
    const std::vector<QffListing> listings = FFListings();
    // At most `count` records are written. The return value is the number of listings, which may
    // exceed `count`.
    for (size_t i = 0; i < listings.size() && i < size_t(count); ++i) {
      const QffListing& l = listings[i];
      ZeloFormatInfo& f = formats[i];
      std::memset(&f, 0, sizeof f);
      f.id = l.id;
      f.readCaps = l.readCaps;
      f.writeCaps = l.writeCaps;
      CopyField(f.name, l.name);
      CopyField(f.description, l.summary);
      CopyList(f.readExtensions, l.readExts);
      CopyList(f.writeExtensions, l.writeExts);
    }
    return int32_t(listings.size());
  });
}

ZELO_API int32_t ZELO_CALL ZeloTiffGetTag(const char* fileName, int32_t tag, void* buf, int32_t bufSize) {
  return api::Framed("zelomain.ZeloTiffGetTag", 0, [&] {
    api::TraceCall([&] {
      return "ZeloTiffGetTag: filename=" + StrText(fileName) + ", tag=" + StrHex(uint32_t(tag)) +
             ", buf=" + StrPtr(buf) + ", bufSize=" + StrInt(bufSize);
    });
    // The tag lookup and its result are entirely TIFGetTag's. The frame returns 0 if it throws.
    return TIFGetTag(CheckPtr(fileName), tag, buf, bufSize);
  });
}

}  // extern "C"
