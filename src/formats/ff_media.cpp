#include "formats/ff_media.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "formats/gif_write.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/avmedia.h"
#include "sound/sndbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 58000;  // raise sites of this file: kLoc + n

// The writer settings the output hands over, one value each, read once per
// created file (two conversions may set and create at once).
struct Settings {
  int32_t quality = -1, bitsPerSecond = 0, keyInterval = 0, dither = 0;
  std::string codec;
  MediaKind kind = MediaKind::kMp4;
};

std::mutex& SettingsLock() {
  static auto* m = new std::mutex;
  return *m;
}
Settings& Current() {
  static auto* s = new Settings;
  return *s;
}

av::MediaReader* Reader(QMediaFile* mf) { return static_cast<av::MediaReader*>(mf->reader); }

// What each kind of file is written with by default, and the video codecs
// it takes (the encoders' names).
struct KindRow {
  MediaKind kind;
  const char* muxer;
  const char* video;
  const char* audio;
  const char* codecs;
};
constexpr KindRow kKinds[] = {
    {MediaKind::kMp4, "mp4", "libx264", "aac", "libx264"},
    {MediaKind::kWebm, "webm", "libvpx-vp9", "libopus", "libvpx-vp9"},
    {MediaKind::kMatroska, "matroska", "ffv1", "flac", "ffv1 libx264 libvpx-vp9"},
    {MediaKind::kMp3, "mp3", "", "libmp3lame", ""},
    {MediaKind::kFlac, "flac", "", "flac", ""},
    {MediaKind::kGif, "", "", "", ""},
};

const KindRow& RowOf(MediaKind kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return r;
  return kKinds[0];
}

// "Cannot open movie file. The reason: NAME"
[[noreturn]] void Refuse(int32_t code, std::string reason, const std::string& name, int32_t location) {
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = char(reason[0] - 'a' + 'A');
  ErrRaiseMsg(ERR_TEXT, ErrText(ERR_MVI, code) + " " + reason + ": " + name, location);
  MonFail();
}

void Warn(const std::vector<std::string>& warnings, const std::string& name) {
  for (const std::string& w : warnings) ErrWarnMsg(ERR_TEXT, "The file is damaged; " + w + ": " + name, kLoc + 1);
}

// The writer of a created file: the media service's or the GIF writer.
struct Output {
  std::string name;
  MediaKind kind = MediaKind::kMp4;
  av::WriterSettings settings;
  GifWriteSettings gif;
  av::MediaWriter media;
  GifAnimWriter gifWriter;
};

Output* OutputOf(QMediaFile* mf) { return static_cast<Output*>(mf->writer); }

}  // namespace

void MediaSetSave(int32_t quality, int32_t bitsPerSecond, int32_t keyInterval, int32_t dither) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Settings& s = Current();
  if (quality != UNDEF) s.quality = std::clamp(quality, -1, 100);
  if (bitsPerSecond != UNDEF) s.bitsPerSecond = std::clamp(bitsPerSecond, 0, 1 << 30);
  if (keyInterval != UNDEF) s.keyInterval = std::clamp(keyInterval, 0, 100000);
  if (dither != UNDEF) s.dither = std::clamp(dither, 0, 2);
}

void MediaSetCodec(const std::string& codec) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Current().codec = codec;
}

void MediaSetKind(MediaKind kind) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Current().kind = kind;
}

std::string MediaCodecs(MediaKind kind) { return RowOf(kind).codecs; }

bool MediaTakes(const std::string& name) {
  av::MediaInfo info;
  av::OpenFailure failure;
  std::string error;
  return av::ProbeMedia(name, info, failure, error);
}

void MediaOpen(QMediaFile* mf, const std::string& name) {
  Routine("FF_MEDIA.MediaOpen", [&] {
    CheckPtr(mf);
    std::memset(mf, 0, sizeof *mf);
    auto reader = std::make_unique<av::MediaReader>();
    av::OpenFailure failure;
    std::string error;
    if (!reader->Open(name, failure, error))
      Refuse(failure == av::OpenFailure::kNotMedia ? 5 : 6, error, name, kLoc + 10);
    const av::MediaInfo& mi = reader->Info();
    const bool pictures = mi.hasVideo && mi.videoReadable && mi.frames > 0;
    const bool sound = mi.hasAudio && mi.audioReadable && mi.samples > 0;
    if (!pictures && !sound) {
      const std::string what = mi.hasVideo ? "pictures (" + mi.videoCodec + ")" : "sound (" + mi.audioCodec + ")";
      Refuse(5, "no decoder takes its " + what, name, kLoc + 11);
    }
    if (pictures) {
      mf->width = mi.width;
      mf->height = mi.height;
      mf->frameCount = int32_t(std::min<int64_t>(mi.frames, INT32_MAX));
      mf->frameRate = mi.FrameRate();
    }
    if (sound) {
      WaveFormatPCM(mf->pcmFormat, mi.sampleRate, mi.outChannels, 16);
      mf->totalSamples = int32_t(std::min<int64_t>(mi.samples, INT32_MAX));
    }
    Warn(reader->TakeWarnings(), name);
    mf->reader = reader.release();
    ErrRaise(ERR_MVI, 0, kLoc + 12);
  });
}

void MediaImgLoad(QMediaFile* mf, Qimg* img, int32_t n, int32_t flags) {
  Routine("FF_MEDIA.MediaImgLoad", [&] {
    CheckPtr(mf);
    CheckPtr(img);
    if (mf->reader == nullptr || mf->frameCount <= 0 || n < 0 || n > mf->frameCount)
      return ErrRaise(ERR_MVI, 1, kLoc + 20);
    if (n == 0) n = mf->curFrame + 1;
    if (n > mf->frameCount) return ErrRaise(ERR_MVI, 7, kLoc + 21);
    if ((flags & 1) != 0 && n == mf->curFrame && ImgHasPixels(img)) return;
    av::MediaReader::Picture p;
    std::string error;
    if (!Reader(mf)->ReadPicture(n - 1, p, error)) {
      ErrRaiseMsg(ERR_TEXT, ErrText(ERR_MVI, 3) + " " + error, kLoc + 22);
      return;
    }
    _imgalloc_(img, mf->width, mf->height, 24, kLoc + 23, "FF_MEDIA.MediaImgLoad.ih");
    auto* dst = static_cast<uint8_t*>(img->pixPtr);
    // A stream that changes its size mid-way: its pictures from the top
    // left, what they do not cover black.
    const int32_t w = std::min(p.width, mf->width), h = std::min(p.height, mf->height);
    if (w != mf->width || h != mf->height) std::memset(dst, 0, size_t(img->pixSize));
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(dst + size_t(y) * size_t(mf->width) * 3, p.data + int64_t(y) * p.stride, size_t(w) * 3);
    mf->curFrame = n;
    ErrRaise(ERR_MVI, 0, kLoc + 24);
  });
}

void MediaSndLoad(QMediaFile* mf, Qsnd* snd, int32_t position, int32_t flags, int32_t count) {
  Routine("FF_MEDIA.MediaSndLoad", [&] {
    CheckPtr(mf);
    CheckPtr(snd);
    (void)flags;  // every read starts exactly at its position
    const int32_t align = mf->pcmFormat.blockAlign;
    if (mf->reader == nullptr || align <= 0 || mf->totalSamples <= 0) {
      snd->samples = 0;
      return ErrRaise(ERR_MVI, 0, kLoc + 30);
    }
    count = std::clamp<int32_t>(count, 0, std::min<int32_t>(INT32_MAX / align, 1 << 24));
    _sndalloc_(*snd, std::max(count, 1) * align, kLoc + 31, "FF_MEDIA.MediaSndLoad.snd");
    snd->samples = 0;
    snd->format = mf->pcmFormat;
    if (position < 0 || position >= mf->totalSamples || count == 0) return ErrRaise(ERR_MVI, 0, kLoc + 32);
    std::string error;
    const int64_t got = Reader(mf)->ReadSound(position, reinterpret_cast<int16_t*>(snd->SndData), count, error);
    if (got < 0) {
      ErrRaiseMsg(ERR_TEXT, ErrText(ERR_MVI, 3) + " " + error, kLoc + 33);
      return;
    }
    snd->samples = int32_t(got);
    mf->sndPos = position + snd->samples;
    ErrRaise(ERR_MVI, 0, kLoc + 34);
  });
}

void MediaCreate(QMediaFile* mf, const std::string& name, double rate) {
  Routine("FF_MEDIA.MediaCreate", [&] {
    CheckPtr(mf);
    std::memset(mf, 0, sizeof *mf);
    Settings s;
    {
      std::lock_guard<std::mutex> guard(SettingsLock());
      s = Current();
    }
    auto out = std::make_unique<Output>();
    out->name = name;
    out->kind = s.kind;
    const KindRow& row = RowOf(s.kind);
    std::string error;
    if (s.kind == MediaKind::kGif) {
      out->gif.rate = rate > 0 ? rate : 10;
      out->gif.dither = s.dither;
      if (!out->gifWriter.Create(name, out->gif, error)) Refuse(8, error, name, kLoc + 40);
    } else {
      av::WriterSettings& w = out->settings;
      w.muxer = row.muxer;
      w.videoEncoder = row.video;
      w.audioEncoder = row.audio;
      if (!s.codec.empty() && *row.video) {
        if (std::string(" ") .append(row.codecs).append(" ").find(" " + s.codec + " ") == std::string::npos)
          Refuse(8, "the codec " + s.codec + " is not one of " + row.codecs, name, kLoc + 41);
        w.videoEncoder = s.codec;
      }
      w.quality = s.quality;
      w.videoBitRate = s.bitsPerSecond;
      w.keyInterval = s.keyInterval;
      av::RateToFraction(rate > 0 ? rate : 25, w.rateNum, w.rateDen);
      if (!out->media.Create(name, w, error)) Refuse(8, error, name, kLoc + 42);
    }
    mf->kind = int32_t(s.kind);
    mf->frameRate = rate;
    mf->writing = kTrue;
    mf->writer = out.release();
    ErrRaise(ERR_MVI, 0, kLoc + 43);
  });
}

void MediaImgSave(QMediaFile* mf, Qimg* img) {
  Routine("FF_MEDIA.MediaImgSave", [&] {
    CheckPtr(mf);
    CheckPtr(img);
    Output* out = OutputOf(mf);
    if (out == nullptr || !ImgHasPixels(img)) return ErrRaise(ERR_MVI, 4, kLoc + 50);
    const bool gif = out->kind == MediaKind::kGif;
    if (!gif && out->settings.videoEncoder.empty()) return;  // a sound file takes no pictures
    Qimg conv{};
    const bool takes = img->bpp == 24 || (gif && (img->bpp == 8 || img->bpp == 32));
    if (!takes) ImgConvBpp(img, &conv, 24);
    const Qimg& use = takes ? *img : conv;
    std::string error;
    const bool ok = gif ? out->gifWriter.AddPicture(use, error)
                        : out->media.AddPicture(static_cast<const uint8_t*>(use.pixPtr), use.resX, use.resY,
                                                int64_t(use.resX) * 3, error);
    if (!takes) ImgFree(&conv);
    // The file is made with the first picture: failing to make it is failing to create it.
    const bool started = gif ? out->gifWriter.Started() : out->media.Started();
    if (!ok) Refuse(started ? 4 : 8, error, out->name, kLoc + 51);
    mf->frameCount += 1;
    mf->curFrame = mf->frameCount;
    ErrRaise(ERR_MVI, 0, kLoc + 52);
  });
}

void MediaSndSave(QMediaFile* mf, Qsnd* snd) {
  Routine("FF_MEDIA.MediaSndSave", [&] {
    CheckPtr(mf);
    CheckPtr(snd);
    Output* out = OutputOf(mf);
    if (out == nullptr || snd->samples <= 0 || snd->SndData == nullptr || out->kind == MediaKind::kGif) return;
    const QWaveFormat& f = snd->format;
    if (f.samplesPerSec == 0 || f.channels == 0 || f.channels > 8) return ErrRaise(ERR_MVI, 2, kLoc + 60);
    QWaveFormat pcm{};
    WaveFormatPCM(pcm, int32_t(f.samplesPerSec), f.channels, 16);
    Qsnd conv{};
    const bool same = !WaveFormatDiffers(f, pcm);
    if (!same) SndConvert(*snd, conv, pcm);
    const Qsnd& use = same ? *snd : conv;
    std::string error;
    const bool ok = out->media.AddSound(reinterpret_cast<const int16_t*>(use.SndData), use.samples,
                                        int32_t(pcm.samplesPerSec), pcm.channels, error);
    if (!same) SndFree(conv);
    if (!ok) Refuse(2, error, out->name, kLoc + 61);
    mf->sndPos += snd->samples;
    ErrRaise(ERR_MVI, 0, kLoc + 62);
  });
}

void MediaClose(QMediaFile* mf) {
  Routine("FF_MEDIA.MediaClose", [&] {
    CheckPtr(mf);
    std::unique_ptr<av::MediaReader> reader(Reader(mf));
    std::unique_ptr<Output> out(OutputOf(mf));
    std::memset(mf, 0, sizeof *mf);
    if (!out) return ErrRaise(ERR_MVI, 0, kLoc + 70);
    std::string error;
    const bool gif = out->kind == MediaKind::kGif;
    const bool before = gif ? out->gifWriter.Started() : out->media.Started();
    const bool ok = gif ? out->gifWriter.Finish(error) : out->media.Finish(error);
    if (!ok) {
      // A file that could not be completed is not left behind half written.
      const std::string name = out->name;
      const bool made = gif ? out->gifWriter.Started() : out->media.Started();
      out.reset();
      if (made && FileExists(name)) FDelete(name);
      Refuse(before ? 2 : 8, error, name, kLoc + 71);
    }
    ErrRaise(ERR_MVI, 0, kLoc + 72);
  });
}

void MediaInfo(const std::string& name, QffInfo* info) {
  Routine("FF_MEDIA.MediaInfo", [&] {
    CheckPtr(info);
    av::MediaInfo mi;
    av::OpenFailure failure;
    std::string error;
    if (!av::ProbeMedia(name, mi, failure, error))
      Refuse(failure == av::OpenFailure::kNotMedia ? 5 : 6, error, name, kLoc + 80);
    info->fileSize = mi.fileSize;
    info->dataRate = int32_t(std::min<int64_t>(mi.bitRate / 8, INT32_MAX));
    QffMedia& m = info->media;
    if (mi.hasVideo) {
      m.width = mi.width;
      m.height = mi.height;
      m.bytesPP = 3;
      m.bpp = 24;
      m.frames = int32_t(std::min<int64_t>(mi.frames, INT32_MAX));
      m.frameRate = mi.FrameRate();
      m.videoName = ShortString(mi.videoCodecLong.empty() ? mi.videoCodec
                                                          : mi.videoCodecLong + " (" + mi.videoCodec + ")");
      m.hasPictures = kTrue;
      m.picturesReadable = ToBool(mi.videoReadable && mi.frames > 0);
      if (!mi.videoReadable) m.unreadable = mi.videoCodec;
    }
    if (mi.hasAudio) {
      m.storedFormat.formatTag = mi.audioCodec.rfind("pcm_", 0) == 0 ? 1 : 0;
      m.storedFormat.channels = uint16_t(std::clamp(mi.channels, 0, 65535));
      m.storedFormat.samplesPerSec = uint32_t(std::max(mi.sampleRate, 0));
      m.storedFormat.bitsPerSample = uint16_t(std::clamp(mi.audioBits, 0, 65535));
      m.storedFormat.avgBytesPerSec = uint32_t(std::clamp<int64_t>(mi.audioBitRate / 8, 0, INT32_MAX));
      if (mi.outChannels > 0 && mi.sampleRate > 0) WaveFormatPCM(m.pcmFormat, mi.sampleRate, mi.outChannels, 16);
      m.sampleFrames = int32_t(std::min<int64_t>(mi.samples, INT32_MAX));
      m.audioName = ShortString(mi.audioCodecLong.empty() ? mi.audioCodec
                                                          : mi.audioCodecLong + " (" + mi.audioCodec + ")");
      m.hasSound = kTrue;
      m.soundReadable = ToBool(mi.audioReadable && mi.samples > 0);
    }
    ErrRaise(ERR_MVI, 0, kLoc + 81);
  });
}

}  // namespace zelo
