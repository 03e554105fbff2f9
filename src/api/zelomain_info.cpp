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
#include "formats/ff_avi.h"
#include "formats/ff_bay.h"
#include "image/imgbasic.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "formats/ffbasic.h"
#include "formats/ff_tif.h"
#include "foundation/colournames.h"
#include "foundation/errors.h"

using namespace zelo;

namespace {

// Copies a text into a fixed field, cut to fit, always terminated.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The AVI compressors the last ZeloCodecsInit for AVI counted.
std::vector<QAviCodec>& AviCodecs() {
  static std::vector<QAviCodec> codecs;
  return codecs;
}

int32_t CountAviCodecs(int32_t width, int32_t height, int32_t depth) {
  std::vector<QAviCodec>& codecs = AviCodecs();
  codecs.clear();
  QAviCodec** list = nullptr;
  const int32_t n = AviCodecList(&list, width, height, depth);
  for (int32_t i = 0; i < n && list != nullptr; ++i) {
    if (list[i] == nullptr || !list[i]->compatible) continue;
    QAviCodec c = *list[i];
    c.state = nullptr;  // the list owns the private state
    c.stateSize = 0;
    codecs.push_back(c);
  }
  return static_cast<int32_t>(codecs.size());
}

// One adjustable setting of a codec: its switch, default and range.
void SetRange(ZeloBool& adjustable, int32_t& def, int32_t& low, int32_t& high, bool on,
              int32_t defValue, int32_t lowValue, int32_t highValue) {
  adjustable = on ? ZELO_TRUE : ZELO_FALSE;
  def = defValue;
  low = lowValue;
  high = highValue;
}

#define ZELO_RANGE(info, field) info->field##Adjustable, info->field##Default, info->field##Min, info->field##Max

void DescribeCodec(int32_t format, ZeloCodecInfo* info, int32_t index) {
  std::memset(info, 0, sizeof *info);
  info->format = format;
  info->codec = index - 1;
  CopyField(info->description, index == 2 ? "Run length encoded (RLE)" : "Uncompressed, full frames");
  switch (format) {
    case FF_TGA: case FF_AVI: case FF_JEX: case FF_PNG: case FF_SGI: case FF_RAS: case FF_PNM:
      info->hasCodecs = ZELO_TRUE;
      break;
    default:
      break;
  }
  auto text = [&](const char* t) { CopyField(info->description, t); };
  switch (format) {
    case FF_PCX:
      text("Run length encoded (RLE)");
      break;
    case FF_GIF:
      text("Variable-Length-Code LZW (Lempel-Ziv & Welch)");
      break;
    case FF_FLC:
      text("RLE + pixel difference from previous frame");
      break;
    case FF_AVI: {
      const std::vector<QAviCodec>& codecs = AviCodecs();
      if (index < 1 || index > static_cast<int32_t>(codecs.size())) break;
      const QAviCodec& c = codecs[static_cast<size_t>(index - 1)];
      info->codec = static_cast<int32_t>(c.fourcc);
      text(AviCodecText(c.description).c_str());
      SetRange(ZELO_RANGE(info, quality), c.supportsQuality != 0, c.quality, 0, 100);
      SetRange(ZELO_RANGE(info, dataRate), true, 300, 0, INT32_MAX);
      SetRange(ZELO_RANGE(info, keyFrameRate), c.supportsKeyFrames != 0, c.keyFrameRate, 0, INT32_MAX);
      break;
    }
    case FF_JEX:
      if (index == 1) {
        info->codec = 1;
        text("JEX-FAST compression");
      } else if (index == 2) {
        info->codec = 0;
        text("JEX-BEST compression");
      }
      SetRange(ZELO_RANGE(info, keyFrameRate), true, 25, 0, INT32_MAX);
      break;
    case FF_JPG:
      text("ISO/IEC IS 10918-1, ITU-T T.81");
      SetRange(ZELO_RANGE(info, quality), true, 85, 0, 100);
      break;
    case FF_PNG:
      info->levelMin = 0;
      info->levelMax = 9;
      text("Deflate compression (modified LZ77)");
      break;
    case FF_TIF: {
      static const struct {
        int32_t codec;
        const char* text;
      } kTiff[] = {{1, "Uncompressed"},
                   {7, "JPEG DCT compression"},
                   {32773, "PackBits (Macintosh RLE)"},
                   {32946, "Deflate compression (ZIP)"},
                   {5, "Variable-Length-Code LZW"}};
      const int32_t count = FFLzwEnabled() ? 5 : 4;
      if (index >= 1 && index <= count) {
        info->codec = kTiff[index - 1].codec;
        text(kTiff[index - 1].text);
      }
      break;
    }
    case FF_MPG:
      if (index == 1) text("MPEG-1 format");
      if (index == 2 && FFMpeg2Enabled()) text("MPEG-2 format");
      SetRange(ZELO_RANGE(info, dataRate), true, 610, 1, 12800);
      break;
    case FF_WAV:
      text("PCM, uncompressed");
      break;
    case FF_PNM:
      text(index == 2 ? "ASCII encoded" : "Binary encoded");
      break;
    case FF_MPA:
      text("MPEG audio compression");
      break;
    default:
      break;
  }
}

#undef ZELO_RANGE

// How many codecs a format other than AVI offers.
int32_t CodecCount(int32_t format) {
  switch (format) {
    case FF_TGA: case FF_JEX: case FF_SGI: case FF_RAS: case FF_PNM:
      return 2;
    case FF_TIF:
      return FFLzwEnabled() ? 5 : 4;
    case FF_MPG:
      return FFMpeg2Enabled() ? 2 : 1;
    case FF_PCX: case FF_GIF: case FF_FLC: case FF_JPG: case FF_PNG: case FF_WAV: case FF_XPM:
    case FF_MPA:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

ZELO_API void ZELO_CALL ZeloGetFileInfo(const char* fileName, ZeloFileInfo* info, ZeloBool sequence) {
  api::FramedStatus("zelomain.ZeloGetFileInfo", [&] {
    CheckPtr(info);
    std::memset(info, 0, sizeof *info);
    QUniInfo ui;
    const bool described =
        UniInfo(StrText(CheckPtr(fileName)), &ui, sequence != 0 ? INT32_MAX : 1, false) &&
        (ui.kind == UNI_STILL || ui.kind == UNI_SEQUENCE || ui.kind == UNI_MOVIE);
    if (!described) {
      // The description failed and left only a warning (or nothing, when no
      // format could describe the file): the host is told.
      return ErrRaiseWarning(ERR_FILE, 9, 6801);
    }
    const QffMedia& m = ui.media;
    CopyField(info->fileName, ui.fileName);
    CopyField(info->description, ui.description);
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
  return api::Framed("zelomain.ZeloGetFrameTimes", 0, [&] {
    QUniInfo ui;
    if (!UniInfo(StrText(CheckPtr(fileName)), &ui, 1, false)) {
      ErrRaiseWarning(ERR_FILE, 9, 6803);
      return 0;
    }
    if (ui.kind != UNI_MOVIE || !ui.media.hasPictures) return 0;
    QUni uni;
    UniOpen(&uni, &ui);
    int32_t frames = 0;
    try {
      // Frames at one rate give no times of their own.
      if (UniFrameSeconds(&uni, 1) > 0) frames = ui.media.frames;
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
    std::memset(sound, 0, sizeof *sound);
    QUniInfo ui;
    if (!UniInfo(StrText(CheckPtr(fileName)), &ui, 1, false)) return ErrRaiseWarning(ERR_FILE, 9, 6802);
    const QffMedia& m = ui.media;
    if (!m.hasSound) return;
    const QWaveFormat& f = m.storedFormat;
    sound->channels = f.channels;
    sound->sampleRate = int32_t(f.samplesPerSec);
    // MPEG audio and Ogg Vorbis store no WAVE format: the PCM they decode
    // to stands in the record's place.
    if (ui.id == FF_MPG || ui.id == FF_OGG) return;
    sound->formatTag = f.formatTag;
    sound->subFormat = m.storedSubFormat != 0 ? m.storedSubFormat : f.formatTag;
    sound->bitsPerSample = f.bitsPerSample;
    sound->validBits = m.storedValidBits != 0 ? m.storedValidBits : f.bitsPerSample;
    sound->blockAlign = f.blockAlign;
    sound->bytesPerSecond = int32_t(std::min<uint32_t>(f.avgBytesPerSec, INT32_MAX));
  });
}

ZELO_API int32_t ZELO_CALL ZeloGetFileFmtID(const char* fileName) {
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
    QAviFile af{};
    std::string text;
    AviOpen(&af, fileName);  // a failed open leaves nothing open
    try {
      AviGetCustomInfo(af.file, id, text);
    } catch (...) {
      AviClose(&af);
      throw;
    }
    AviClose(&af);
    // Never a byte beyond the length the host gave: the text is cut to
    // leave room for its terminating zero.
    if (buf != nullptr && bufSize >= 1) {
      const size_t n = std::min(text.size(), size_t(bufSize) - 1);
      std::memcpy(buf, text.data(), n);
      buf[n] = '\0';
    }
    return int32_t(text.size());
  });
}

ZELO_API uint32_t ZELO_CALL ZeloMakeFourCC(const char* text) {
  return api::FramedLight("zelomain.ZeloMakeFourCC", 0u, [&] { return MakeFourCC(text); });
}

ZELO_API void ZELO_CALL ZeloPixelReorder(void* in, int32_t inBpp, int32_t inOrder, void* out, int32_t count) {
  api::FramedStatus("zelomain.ZeloPixelReorder", [&] {
    api::TraceCall([&] {
      return "ZeloPixelReorder: inData=" + StrPtr(in) + ", inBpp=" + StrInt(inBpp) + ", inOrg=" +
             StrInt(inOrder) + ", outData=" + StrPtr(out) + ", numPixels=" + StrInt(count);
    });
    if ((inBpp != 24 && inBpp != 32) || count <= 0) return;
    auto* pixels = static_cast<uint8_t*>(CheckPtr(in));
    if (inBpp == 32) Conv32To24_(pixels, pixels, count);
    if (inOrder == 0) CopySwapRB_(count, static_cast<uint8_t*>(CheckPtr(out)), pixels);
  });
}

ZELO_API uint32_t ZELO_CALL ZeloRGB(uint8_t red, uint8_t green, uint8_t blue) {
  PathScope path("zelomain.ZeloRGB");
  return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16;
}

ZELO_API ZeloBool ZELO_CALL ZeloColorByName(const char* name, uint32_t* color) {
  PathScope path("zelomain.ZeloColorByName");
  uint8_t r = 0, g = 0, b = 0;
  if (name == nullptr || color == nullptr || !ColourByName(name, r, g, b)) return ZELO_FALSE;
  *color = uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
  return ZELO_TRUE;
}

ZELO_API int32_t ZELO_CALL ZeloCodecsInit(int32_t format, int32_t width, int32_t height, int32_t depth) {
  return api::Framed("zelomain.ZeloCodecsInit", 0, [&]() -> int32_t {
    return format == FF_AVI ? CountAviCodecs(width, height, depth) : CodecCount(format);
  });
}

ZELO_API int32_t ZELO_CALL ZeloCodecsGetInfo(int32_t format, ZeloCodecInfo* info, int32_t index) {
  return api::FramedStatus("zelomain.ZeloCodecsGetInfo", [&] {
    // With range checks a codec the format does not have is no answer.
    const int32_t count = format == FF_AVI ? int32_t(AviCodecs().size()) : CodecCount(format);
    if (RangeChecksOn()) {
      const bool known = index >= 1 && index <= count;
      ErrRaise(ERR_GEN, known ? 0 : 1, 6802);
      if (!known) return (void)std::memset(CheckPtr(info), 0, sizeof *info);
    }
    DescribeCodec(format, CheckPtr(info), index);
  });
}

ZELO_API int32_t ZELO_CALL ZeloTiffGetTag(const char* fileName, int32_t tag, void* buf, int32_t bufSize) {
  return api::Framed("zelomain.ZeloTiffGetTag", 0, [&] {
    api::TraceCall([&] {
      return "ZeloTiffGetTag: filename=" + StrText(fileName) + ", tag=" + StrHex(uint32_t(tag)) +
             ", buf=" + StrPtr(buf) + ", bufSize=" + StrInt(bufSize);
    });
    return TIFGetTag(CheckPtr(fileName), tag, buf, bufSize);
  });
}

}  // extern "C"
