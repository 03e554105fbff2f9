// Output configuration: the exports that fill the output side of a
// conversion record. They only store values; the run checks them.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "api/frame.h"
#include "api/handles.h"
#include "api/zelorec.h"
#include "api/zeloapi.h"
#include "conversion/engine.h"
#include "conversion/ffsave.h"
#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "formats/module_services.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "sound/sndbasic.h"

namespace zelo::api {

int32_t OutputFormatID(const std::string& fileName) {
  // The name is looked up in the write table, and a format that cannot be written gives UNDEF like
  // an unknown one.
  const int32_t id = FFGetID(fileName, FF_TABLE_WRITE);
  return id != UNDEF && FFIsWritable(id) ? id : UNDEF;
}

}  // namespace zelo::api

using namespace zelo;

namespace {

// The exports of one format's setting: select the format, then hand the value
// to its setter.
template <class Setter>
int32_t SetFormatValue(const char* name, const char* label, ZeloRec* rec, int32_t format,
                       int32_t value, Setter setter) {
  // The format is selected before the setter runs, so the value lands in that format's settings.
  return api::FramedStatus(name, [&] {
    api::TraceCall([&] {
      // `name + 9` skips the nine characters of "zelomain.", so the trace shows only the export's
      // name. Every caller passes a name with that prefix.
      return std::string(name + 9) + ": fmt=" + StrInt(format) + ", " + label + "=" + StrInt(value);
    });
    api::CheckRec(rec);
    SetFormat(&rec->CodecSettings, format);
    setter(&rec->CodecSettings, value);
  });
}

// A process-wide switch: these exports only push, trace and pop.
ZeloBool SwitchOn(const char* name, void (*set)(bool)) {
  // Each switch can only be turned on, and the call always returns ZELO_TRUE.
  std::lock_guard<std::recursive_mutex> lock(ApiMutex());
  PathScope path(name);
  api::TraceCall([&] { return std::string(name + 9); });
  set(true);
  // Files are described anew under the switches now on.
  UniInfoForget();
  return ZELO_TRUE;
}

}  // namespace

extern "C" {

ZELO_API int32_t ZELO_CALL ZeloSetOutputFile(ZeloRec* rec, const char* videoFile,
                                             const char* audioFile) {
  return api::FramedStatus("zelomain.ZeloSetOutputFile", [&] {
    api::TraceCall([&] {
      return "ZeloSetOutputFile: vid=" + StrText(videoFile) + ", aud=" + StrText(audioFile);
    });
    api::CheckRec(rec);
    rec->VideoFile.SetC(videoFile);
    // The video format is chosen by the name's extension and is UNDEF when no writable format
    // matches. SetFormat then selects that format's codec settings before any codec is chosen from
    // the name.
    rec->VideoFormat = api::OutputFormatID(rec->VideoFile.Get());
    SetFormat(&rec->CodecSettings, rec->VideoFormat);
    // An extension that means a codec chooses it (MPEG-2 for .m2v).
    if (const QffFormat* f = FFFormat(rec->VideoFormat); f != nullptr && f->codecForName != nullptr)
      if (const int32_t codec = f->codecForName(rec->VideoFile.Get()); codec != UNDEF)
        ZeloSetCodec(rec, rec->VideoFormat, codec);
    // The audio format is found the same way but on its own, so one name may serve both streams.
    rec->AudioFile.SetC(audioFile);
    rec->AudioFormat = api::OutputFormatID(rec->AudioFile.Get());
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetFrameRate(ZeloRec* rec, double fps, ZeloBool keepDuration) {
  return api::FramedStatus("zelomain.ZeloSetFrameRate", [&] {
    api::TraceCall([&] {
      return "ZeloSetFrameRate: " + StrReal(fps) + (keepDuration != 0 ? ", keep duration" : "");
    });
    api::CheckRec(rec);
    // The rate is stored unchecked. Checking happens when the conversion runs.
    rec->FrameRate = fps;
    rec->KeepDuration = ToBool(keepDuration != 0);
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetResolution(ZeloRec* rec, int32_t width, int32_t height) {
  return api::FramedStatus("zelomain.ZeloSetResolution", [&] {
    api::TraceCall([&] { return "ZeloSetResolution: " + StrInt(width) + "x" + StrInt(height); });
    // A record whose State is nonzero ignores the call silently.
    if (api::CheckRec(rec)->State != 0) return;
    // With range checks the setter ends by raising its outcome, so that an
    // error an earlier call left pending is not read as this one's.
    if (RangeChecksOn()) {
      const bool outside =
          width < FFMinSide() || width > FFMaxSide() || height < FFMinSide() || height > FFMaxSide();
      ErrRaise(ERR_GEN, outside ? 1 : 0, 6205);
      // With range checks, sides out of range leave the old resolution unchanged.
      if (outside) return;
    }
    // Without range checks, sides out of range are clamped to FFMinSide..FFMaxSide. A side below
    // the minimum becomes the minimum.
    rec->Width = ClampInt(width, FFMinSide(), FFMaxSide());
    rec->Height = ClampInt(height, FFMinSide(), FFMaxSide());
    // AutoRes is cleared because the resolution is now set explicitly.
    rec->AutoRes = kFalse;
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetBpp(ZeloRec* rec, int32_t bpp) {
  return api::FramedStatus("zelomain.ZeloSetBpp", [&] {
    api::TraceCall([&] { return "ZeloSetBpp: " + StrInt(bpp); });
    if (api::CheckRec(rec)->State != 0) return;
    const bool known = bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
    if (RangeChecksOn()) ErrRaise(ERR_GEN, known ? 0 : 1, 6206);
    // Only 8, 15, 16, 24 and 32 bits per pixel are stored. Any other value leaves Bpp as it was,
    // and an error is raised only when range checks are on.
    if (known) rec->Bpp = bpp;
  });
}

ZELO_API int32_t ZELO_CALL ZeloEnableDithering(ZeloRec* rec, ZeloBool on) {
  return api::FramedStatus("zelomain.ZeloEnableDithering", [&] {
    api::TraceCall([&] { return "ZeloEnableDithering: " + StrBool(on); });
    api::CheckRec(rec)->Dither = ToBool(on != 0);
  });
}

ZELO_API int32_t ZELO_CALL ZeloForceCompatibility(ZeloRec* rec, ZeloBool on) {
  return api::FramedStatus("zelomain.ZeloForceCompatibility", [&] {
    api::TraceCall([&] { return "ZeloForceCompatibility: " + StrBool(on); });
    api::CheckRec(rec)->ForceCompat = ToBool(on != 0);
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetAudioFormat(ZeloRec* rec, int32_t rate, int32_t channels,
                                              int32_t bits) {
  return api::FramedStatus("zelomain.ZeloSetAudioFormat", [&] {
    api::TraceCall([&] {
      return "ZeloSetAudioFormat: rate=" + StrInt(rate) + ", chan=" + StrInt(channels) +
             ", bits=" + StrInt(bits);
    });
    // The record's audio format is rebuilt as PCM from the three values.
    WaveFormatPCM(api::CheckRec(rec)->AudioFmt, rate, channels, bits);
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetCodec(ZeloRec* rec, int32_t format, int32_t codec) {
  return api::FramedStatus("zelomain.ZeloSetCodec", [&] {
    api::TraceCall([&] {
      return "ZeloSetCodec: fmt=" + StrInt(format) + ", codec=" +
             StrHex(static_cast<uint32_t>(codec));
    });
    api::CheckRec(rec);
    // Like SetFormatValue, this selects the format first, so the codec goes into that format's
    // settings.
    SetFormat(&rec->CodecSettings, format);
    FFSaveSetCodec(&rec->CodecSettings, codec);
  });
}

ZELO_API int32_t ZELO_CALL ZeloSetQuality(ZeloRec* rec, int32_t format, int32_t quality) {
  return SetFormatValue("zelomain.ZeloSetQuality", "quality", rec, format, quality,
                        FFSaveSetQuality);
}

ZELO_API int32_t ZELO_CALL ZeloSetDataRate(ZeloRec* rec, int32_t format, int32_t rate) {
  return SetFormatValue("zelomain.ZeloSetDataRate", "rate", rec, format, rate, FFSaveSetDataRate);
}

ZELO_API int32_t ZELO_CALL ZeloSetKeyFrameRate(ZeloRec* rec, int32_t format, int32_t rate) {
  return SetFormatValue("zelomain.ZeloSetKeyFrameRate", "rate", rec, format, rate,
                        FFSaveSetKeyFrameRate);
}

ZELO_API int32_t ZELO_CALL ZeloAviClearCustomInfo(ZeloRec* rec) {
  return api::FramedStatus("zelomain.ZeloAviClearCustomInfo", [&] {
    api::TraceCall([] { return std::string("ZeloAviClearCustomInfo"); });
    api::CheckRec(rec);
    rec->AviInfoCount = 0;
    // Every entry is reset, not just the count, so a later add starts from empty entries.
    for (QAviInfoEntry& e : rec->AviInfo) e = QAviInfoEntry{};
  });
}

ZELO_API int32_t ZELO_CALL ZeloAviAddCustomInfo(ZeloRec* rec, const char* id, const char* value) {
  return api::FramedStatus("zelomain.ZeloAviAddCustomInfo", [&] {
    api::TraceCall([] { return std::string("ZeloAviAddCustomInfo"); });
    api::CheckRec(rec);
    // At most kAviInfoMax entries are kept. Later adds are dropped without an error.
    if (rec->AviInfoCount < 0 || rec->AviInfoCount >= kAviInfoMax) return;
    // The id needs at least four characters, and only the first four are stored. An empty value
    // drops the entry.
    if (id == nullptr || value == nullptr || std::strlen(id) < 4 || *value == '\0') return;
    QAviInfoEntry& e = rec->AviInfo[rec->AviInfoCount++];
    e.idLength = 4;
    std::memcpy(e.id, id, 4);
    e.value.SetC(value);
  });
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableMPEG2(void) {
  return SwitchOn("zelomain.ZeloEnableMPEG2", FFSetMpeg2);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableLZW(void) { return SwitchOn("zelomain.ZeloEnableLZW", FFSetLzw); }

ZELO_API ZeloBool ZELO_CALL ZeloEnableFullGIF(void) { return SwitchOn("zelomain.ZeloEnableFullGIF", GIFSetFull); }

ZELO_API ZeloBool ZELO_CALL ZeloEnableRangeChecks(void) {
  return SwitchOn("zelomain.ZeloEnableRangeChecks", SetRangeChecks);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableDamageWarnings(void) {
  // ErrEnableMovieDamage takes no flag, so this lambda ignores the value SwitchOn passes.
  return SwitchOn("zelomain.ZeloEnableDamageWarnings", [](bool) { ErrEnableMovieDamage(); });
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableLargePictures(void) {
  return SwitchOn("zelomain.ZeloEnableLargePictures", FFSetLarge);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableSmallPictures(void) {
  return SwitchOn("zelomain.ZeloEnableSmallPictures", FFSetSmall);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableAlpha(void) { return SwitchOn("zelomain.ZeloEnableAlpha", FFSetAlpha); }

ZELO_API ZeloBool ZELO_CALL ZeloEnableShrinkOnLoad(void) {
  return SwitchOn("zelomain.ZeloEnableShrinkOnLoad", ConEnableShrinkOnLoad);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableDetailedErrors(void) {
  return SwitchOn("zelomain.ZeloEnableDetailedErrors", ErrSetDetailed);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableMediaFormats(void) {
  return SwitchOn("zelomain.ZeloEnableMediaFormats", FFSetMedia);
}

ZELO_API ZeloBool ZELO_CALL ZeloEnableOggQuality(void) {
  return SwitchOn("zelomain.ZeloEnableOggQuality", FFSetOggQuality);
}

}  // extern "C"
