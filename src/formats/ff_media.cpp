/*
 * Reads movies and sound through the media service's reader, writes them through its writer or the
 * GIF animation writer, and registers the unit's formats with the format table. MediaOpen and
 * MediaCreate zero the QMediaFile record and hang a heap Source or Output on its reader or writer
 * pointer. The load and save functions reach these through SourceOf and OutputOf, and MediaClose
 * takes both back into unique_ptr and zeroes the record again. Writer settings travel from the
 * options' handOver through MediaSetSave and MediaSetCodec into one shared Settings under a mutex,
 * and MediaCreate copies them once, so they must be set before the file is created. Each routine
 * ends by raising code 0 at its own kLoc + n location.
 */
#include "formats/ff_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "formats/ffbasic.h"
#include "formats/format.h"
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
  // -1 for quality and 0 for the others are what handOver passes when nothing was set; dither is
  // used only by the GIF writer.
  int32_t quality = -1, bitsPerSecond = 0, keyInterval = 0, dither = 0;
  std::string codec;
};

// Allocated on first use and never destroyed, so the lock and the settings stay usable from any
// thread, even while static objects are being destroyed.
std::mutex& SettingsLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Read or written only with SettingsLock held.
Settings& Current() {
  static auto* s = new Settings;
  return *s;
}

// An open file: the media service's reader and the name it was opened by.
struct Source {
  av::MediaReader reader;
  std::string name;
};
// mf->reader is null after MediaCreate or MediaClose (both zero the record), so Reader() may only
// be called once the caller has checked mf->reader, as MediaImgLoad and MediaSndLoad do.
Source* SourceOf(QMediaFile* mf) { return static_cast<Source*>(mf->reader); }
av::MediaReader* Reader(QMediaFile* mf) { return &SourceOf(mf)->reader; }

// What each kind of file is written with by default, and the video codecs
// it takes (the encoders' names).
struct KindRow {
  MediaKind kind;
  const char* muxer;
  const char* video;
  const char* audio;
  const char* codecs;
};
// An empty video encoder marks a sound-only kind, which MediaImgSave uses to drop pictures; codecs
// is a space-separated list whose first name is the default. The GIF row is all empty because GIF
// goes through the GIF writer.
constexpr KindRow kKinds[] = {
    {MediaKind::kMp4, "mp4", "libx264", "aac", "libx264"},
    {MediaKind::kWebm, "webm", "libvpx-vp9", "libopus", "libvpx-vp9"},
    {MediaKind::kMatroska, "matroska", "ffv1", "flac", "ffv1 libx264 libvpx-vp9"},
    {MediaKind::kMp3, "mp3", "", "libmp3lame", ""},
    {MediaKind::kFlac, "flac", "", "flac", ""},
    {MediaKind::kGif, "", "", "", ""},
};

// A kind missing from the table gets the MP4 row.
const KindRow& RowOf(MediaKind kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return r;
  return kKinds[0];
}

// "Cannot open movie file. The reason (NAME)": the file in parentheses at
// the end, as detailed messages give it, so that a line that names the file
// first can leave it out.
std::string RefusalText(int32_t code, std::string reason, const std::string& name) {
  // Only an ASCII lowercase first letter is raised, so "no decoder takes its sound (x)" becomes
  // "No decoder takes its sound (x)"; the text is the code's message, the reason and the name in
  // parentheses.
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = char(reason[0] - 'a' + 'A');
  return ErrText(ERR_MVI, code) + " " + reason + " (" + name + ")";
}

// Declared [[noreturn]], so callers put nothing after it and the compiler treats the rest of their
// branch as unreachable.
[[noreturn]] void Refuse(int32_t code, const std::string& reason, const std::string& name, int32_t location) {
  ErrRaiseMsg(ERR_TEXT, RefusalText(code, reason, name), location);
  MonFail();
}

// What the reader passed over since it was last asked: damage of the file
// that was read (the host sees it once it asked for damage warnings).
void Warn(av::MediaReader& reader) {
  std::string text;
  // Joins the warnings with "; ": two warnings "a" and "b" give "a; b". When there are none,
  // nothing is reported.
  for (const std::string& w : reader.TakeWarnings()) text += (text.empty() ? "" : "; ") + w;
  if (!text.empty()) ErrDamageMsg(text, kLoc + 1);
}

// The writer of a created file: the media service's or the GIF writer.
struct Output {
  std::string name;
  // Only one of media and gifWriter is used, chosen by kind. settings stays for the file's whole
  // life because MediaImgSave checks its videoEncoder to skip pictures for sound files.
  MediaKind kind = MediaKind::kMp4;
  av::WriterSettings settings;
  GifWriteSettings gif;
  av::MediaWriter media;
  GifAnimWriter gifWriter;
};

// Null for a file opened for reading, which the save functions treat as nothing to do or as an
// error.
Output* OutputOf(QMediaFile* mf) { return static_cast<Output*>(mf->writer); }

}  // namespace

// UNDEF leaves a value as it is; others are clamped, so quality 150 becomes 100 and -5 becomes -1.
// The bit rate is capped at 2^30.
void MediaSetSave(int32_t quality, int32_t bitsPerSecond, int32_t keyInterval, int32_t dither) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Settings& s = Current();
  if (quality != UNDEF) s.quality = std::clamp(quality, -1, 100);
  if (bitsPerSecond != UNDEF) s.bitsPerSecond = std::clamp(bitsPerSecond, 0, 1 << 30);
  if (keyInterval != UNDEF) s.keyInterval = std::clamp(keyInterval, 0, 100000);
  if (dither != UNDEF) s.dither = std::clamp(dither, 0, 2);
}

// An empty codec means the kind's default. The name is checked against the kind's list only when a
// file is created.
void MediaSetCodec(const std::string& codec) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Current().codec = codec;
}

std::string MediaCodecs(MediaKind kind) { return RowOf(kind).codecs; }

// True when the probe succeeds; the kind of failure and the error text are discarded.
bool MediaTakes(const std::string& name) {
  av::MediaInfo info;
  av::OpenFailure failure;
  std::string error;
  return av::ProbeMedia(name, info, failure, error);
}

namespace {

// The container a file's first bytes show, as the id of the unit's first
// format of it; 0 for none.
int32_t SniffContainer(const uint8_t* b, size_t n) {
  // Compares only when the read bytes cover the whole text, so a short read never reaches past n.
  auto at = [&](size_t offset, const char* text) {
    const size_t len = std::strlen(text);
    return n >= offset + len && std::memcmp(b + offset, text, len) == 0;
  };
  // An ISO base media file: box size at 0, "ftyp" at 4, major brand at 8.
  if (at(4, "ftyp")) {
    // Sound-only brands of the MPEG-4 family.
    for (const char* brand : {"M4A ", "M4B ", "M4P "})
      if (at(8, brand)) return FF_AAC;
    return FF_MP4;
  }
  // The EBML magic. "webm" anywhere in the first 64 bytes makes it WebM; otherwise any Matroska
  // file.
  if (at(0, "\x1A\x45\xDF\xA3")) {
    // The EBML header names the document type near the start.
    const size_t limit = std::min<size_t>(n, 64);
    for (size_t i = 4; i + 4 <= limit; ++i)
      if (std::memcmp(b + i, "webm", 4) == 0) return FF_WEBM;
    return FF_MKV;
  }
  if (at(0, "fLaC")) return FF_FLAC;
  if (at(0, "FLV\x01")) return FF_FLV;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return FF_AIFF;
  if (at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return FF_ASF;
  // Transport packets of 188 bytes, or 192 with a time stamp before each.
  for (size_t packet : {size_t(188), size_t(192)}) {
    const size_t first = packet - 188;
    if (n >= first + 2 * packet + 1 && b[first] == 0x47 && b[first + packet] == 0x47 &&
        b[first + 2 * packet] == 0x47)
      return FF_TS;
  }
  // An Ogg page: "OggS", 22 bytes of header, the count of segments at 26,
  // their lengths, then the first packet (Opus: "OpusHead"). Ogg Vorbis is
  // the Ogg module's.
  if (at(0, "OggS") && n >= 27) {
    // The segment table holds b[26] bytes from offset 27, so with one segment "OpusHead" must
    // start at 28.
    const size_t packet = 27 + size_t(b[26]);
    if (at(packet, "OpusHead")) return FF_OPUS;
  }
  // Anything else, Ogg Vorbis included, is left to other formats.
  return 0;
}

// The formats that share a container with `id`.
bool SameContainer(int32_t a, int32_t b) {
  // Maps each member to its container's main id, so FF_AAC and FF_MP4 compare equal, as do FF_WEBM
  // and FF_MKV, and FF_WMA and FF_ASF.
  auto family = [](int32_t id) -> int32_t {
    switch (id) {
      case FF_AAC: return FF_MP4;
      case FF_WEBM: return FF_MKV;
      case FF_WMA: return FF_ASF;
      default: return id;
    }
  };
  return family(a) == family(b);
}

}  // namespace

// A file that cannot be opened gives 0. For a short file n is smaller than the buffer, and the
// `at` checks then fail rather than read past it.
int32_t MediaContentFormat(const std::string& name) {
  // Enough for three transport packets of 192 bytes, or an Ogg page header
  // with 255 segments and the first packet's name.
  uint8_t head[3 * 192 + 4];
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return 0;
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  const int32_t id = SniffContainer(head, n);
  if (id == 0) return 0;
  const int32_t byName = FFFindByExt(name, FF_TABLE_READ).id;
  // The extension wins when it names a format of the same container: "x.mkv" whose bytes say WebM
  // gives FF_MKV, while an MP4 named ".avi" gives FF_MP4.
  return byName > 0 && SameContainer(id, byName) ? byName : id;
}

void MediaOpen(QMediaFile* mf, const std::string& name) {
  Routine("FF_MEDIA.MediaOpen", [&] {
    CheckPtr(mf);
    // The zeroed record leaves the fields of a missing stream at 0 (frameCount 0 for a sound file,
    // pcmFormat.blockAlign 0 for a silent movie), which the load functions check.
    std::memset(mf, 0, sizeof *mf);
    // Held in unique_ptr so that Refuse frees it on the way out; the record owns it only once
    // released at the end.
    auto source = std::make_unique<Source>();
    source->name = name;
    av::MediaReader* reader = &source->reader;
    av::OpenFailure failure;
    std::string error;
    if (!reader->Open(name, failure, error))
      Refuse(failure == av::OpenFailure::kNotMedia ? 5 : 6, error, name, kLoc + 10);
    const av::MediaInfo& mi = reader->Info();
    // A stream counts only when present, decodable and not empty; a file with neither is refused.
    const bool pictures = mi.hasVideo && mi.videoReadable && mi.frames > 0;
    const bool sound = mi.hasAudio && mi.audioReadable && mi.samples > 0;
    if (!pictures && !sound) {
      // Names the video codec when there is video, else the sound codec.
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
      // Sound is always delivered as 16-bit PCM, with the reader's output channel count.
      WaveFormatPCM(mf->pcmFormat, mi.sampleRate, mi.outChannels, 16);
      mf->totalSamples = int32_t(std::min<int64_t>(mi.samples, INT32_MAX));
    }
    Warn(*reader);
    mf->reader = source.release();
    ErrRaise(ERR_MVI, 0, kLoc + 12);
  });
}

void MediaImgLoad(QMediaFile* mf, Qimg* img, int32_t n, int32_t flags) {
  Routine("FF_MEDIA.MediaImgLoad", [&] {
    CheckPtr(mf);
    CheckPtr(img);
    // n == 0 means the next frame; otherwise n runs from 1 to frameCount.
    if (mf->reader == nullptr || mf->frameCount <= 0 || n < 0 || n > mf->frameCount)
      return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 20);
    // After frame 10 of 10, n becomes 11 and the end of the movie is raised.
    if (n == 0) n = mf->curFrame + 1;
    if (n > mf->frameCount) return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 21);
    // Keep flag: the same frame is already in img, so nothing is read.
    if ((flags & 1) != 0 && n == mf->curFrame && ImgHasPixels(img)) return;
    av::MediaReader::Picture p;
    std::string error;
    // The reader counts frames from 0.
    if (!Reader(mf)->ReadPicture(n - 1, p, error)) {
      ErrRaiseMsg(ERR_TEXT, RefusalText(3, error, SourceOf(mf)->name), kLoc + 22);
      return;
    }
    Warn(*Reader(mf));
    // Always 24 bits at the size found at open, whatever the size of this picture.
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
    // A file without sound gives an empty result rather than an error.
    if (mf->reader == nullptr || align <= 0 || mf->totalSamples <= 0) {
      snd->samples = 0;
      return ErrRaise(ERR_MVI, 0, kLoc + 30);
    }
    // At most 2^24 sample frames, and never more than INT32_MAX / align so that count x align fits
    // int32; for stereo 16-bit (align 4) the cap is 64 MiB.
    count = std::clamp<int32_t>(count, 0, std::min<int32_t>(INT32_MAX / align, 1 << 24));
    // At least one frame's bytes, so the buffer is never empty. samples and format are set before
    // the range check so that a read past the end still returns an empty sound of the right
    // format.
    _sndalloc_(*snd, std::max(count, 1) * align, kLoc + 31, "FF_MEDIA.MediaSndLoad.snd");
    snd->samples = 0;
    snd->format = mf->pcmFormat;
    if (position < 0 || position >= mf->totalSamples || count == 0) return ErrRaise(ERR_MVI, 0, kLoc + 32);
    std::string error;
    // got counts sample frames; a negative value is a failure.
    const int64_t got = Reader(mf)->ReadSound(position, reinterpret_cast<int16_t*>(snd->SndData), count, error);
    if (got < 0) {
      ErrRaiseMsg(ERR_TEXT, RefusalText(3, error, SourceOf(mf)->name), kLoc + 33);
      return;
    }
    Warn(*Reader(mf));
    snd->samples = int32_t(got);
    // sndPos is the first sample frame after those returned.
    mf->sndPos = position + snd->samples;
    ErrRaise(ERR_MVI, 0, kLoc + 34);
  });
}

void MediaCreate(QMediaFile* mf, const std::string& name, double rate, MediaKind kind) {
  Routine("FF_MEDIA.MediaCreate", [&] {
    CheckPtr(mf);
    std::memset(mf, 0, sizeof *mf);
    Settings s;
    {
      std::lock_guard<std::mutex> guard(SettingsLock());
      // Copied under the lock, so a later MediaSetSave or MediaSetCodec does not change a file
      // already created.
      s = Current();
    }
    auto out = std::make_unique<Output>();
    out->name = name;
    out->kind = kind;
    const KindRow& row = RowOf(kind);
    std::string error;
    if (kind == MediaKind::kGif) {
      // A rate of 0 or less becomes 10 for GIF, and 25 for the media writer below.
      out->gif.rate = rate > 0 ? rate : 10;
      out->gif.dither = s.dither;
      if (!out->gifWriter.Create(name, out->gif, error)) Refuse(8, error, name, kLoc + 40);
    } else {
      av::WriterSettings& w = out->settings;
      w.muxer = row.muxer;
      w.videoEncoder = row.video;
      w.audioEncoder = row.audio;
      // A codec is only taken for kinds with a video encoder. Both the list and the name are
      // padded with spaces so that only whole names match: "x264" is refused even though "libx264"
      // contains it.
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
    mf->kind = int32_t(kind);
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
    if (out == nullptr || !ImgHasPixels(img)) return ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 50);
    const bool gif = out->kind == MediaKind::kGif;
    // Sound-only kinds (MP3, FLAC) drop pictures silently without counting them.
    if (!gif && out->settings.videoEncoder.empty()) return;  // a sound file takes no pictures
    Qimg conv{};
    // The media writer takes only 24 bits; GIF also takes 8 and 32. Other depths are converted
    // into conv, which is freed once the picture has been handed over.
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
    // Code 4 once the file has been started, 8 when the first picture failed to make it.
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
    // Nothing is done for a reading record, an empty sound or a GIF file.
    if (out == nullptr || snd->samples <= 0 || snd->SndData == nullptr || out->kind == MediaKind::kGif) return;
    const QWaveFormat& f = snd->format;
    // A format without a rate or channels, or with more than 8 channels, is refused.
    if (f.samplesPerSec == 0 || f.channels == 0 || f.channels > 8)
      return ErrRaise(ERR_MVI, errc::mvi::kCannotWrite, kLoc + 60);
    QWaveFormat pcm{};
    // Anything that is not 16-bit PCM is converted, keeping its rate and channel count.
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
    // Takes both objects back so that they are freed on every path, Refuse included; the record is
    // zeroed before finishing, whatever the outcome. A reading file only frees its Source.
    std::unique_ptr<Source> source(SourceOf(mf));
    std::unique_ptr<Output> out(OutputOf(mf));
    std::memset(mf, 0, sizeof *mf);
    if (!out) return ErrRaise(ERR_MVI, 0, kLoc + 70);
    std::string error;
    const bool gif = out->kind == MediaKind::kGif;
    // Started() before Finish decides the code (2 when writing had begun, 8 when no file was made
    // yet); Started() after Finish decides whether there is a file to delete.
    const bool before = gif ? out->gifWriter.Started() : out->media.Started();
    const bool ok = gif ? out->gifWriter.Finish(error) : out->media.Finish(error);
    if (!ok) {
      // A file that could not be completed is not left behind half written.
      const std::string name = out->name;
      const bool made = gif ? out->gifWriter.Started() : out->media.Started();
      // The writer is destroyed before the half-written file is deleted.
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
    // The bit rate in bits per second becomes bytes per second, capped at INT32_MAX.
    info->dataRate = int32_t(std::min<int64_t>(mi.bitRate / 8, INT32_MAX));
    QffMedia& m = info->media;
    if (mi.hasVideo) {
      m.width = mi.width;
      m.height = mi.height;
      m.bytesPP = 3;
      m.bpp = 24;
      m.frames = int32_t(std::min<int64_t>(mi.frames, INT32_MAX));
      m.frameRate = mi.FrameRate();
      // The long codec name with the short one in parentheses, "LONG (short)", or only the short
      // one when no long name is given.
      m.videoName = ShortString(mi.videoCodecLong.empty() ? mi.videoCodec
                                                          : mi.videoCodecLong + " (" + mi.videoCodec + ")");
      m.hasPictures = kTrue;
      m.picturesReadable = ToBool(mi.videoReadable && mi.frames > 0);
      // A stream the service cannot decode keeps its codec name in unreadable.
      if (!mi.videoReadable) m.unreadable = mi.videoCodec;
    }
    if (mi.hasAudio) {
      // rfind at 0 tests for the prefix: tag 1 only for "pcm_" codecs, 0 for all others.
      m.storedFormat.formatTag = mi.audioCodec.rfind("pcm_", 0) == 0 ? 1 : 0;
      m.storedFormat.channels = uint16_t(std::clamp(mi.channels, 0, 65535));
      m.storedFormat.samplesPerSec = uint32_t(std::max(mi.sampleRate, 0));
      m.storedFormat.bitsPerSample = uint16_t(std::clamp(mi.audioBits, 0, 65535));
      m.storedFormat.avgBytesPerSec = uint32_t(std::clamp<int64_t>(mi.audioBitRate / 8, 0, INT32_MAX));
      // Left zero unless both the channel count and the rate are positive.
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


// --- the formats ---------------------------------------------------------------------

namespace {

// The kind of file a name is written as (its write row's id).
MediaKind KindOf(const std::string& name) {
  // Goes by the write table's extension; any name not listed there, .mp4 included, is written as
  // MP4.
  switch (FFGetID(name, FF_TABLE_WRITE)) {
    case FF_WEBM: return MediaKind::kWebm;
    case FF_MKV: return MediaKind::kMatroska;
    case FF_MP3: return MediaKind::kMp3;
    case FF_FLAC: return MediaKind::kFlac;
    case FF_GIFANIM: return MediaKind::kGif;
    default: return MediaKind::kMp4;
  }
}

// Only the three movie formats have codec lists; every other id gets the MP4 list.
MediaKind KindOfId(int32_t id) {
  switch (id) {
    case FF_WEBM: return MediaKind::kWebm;
    case FF_MKV: return MediaKind::kMatroska;
    default: return MediaKind::kMp4;
  }
}

// The video codecs of a kind, by 0-based number (the first the default).
std::vector<std::string> CodecList(MediaKind kind) {
  std::vector<std::string> list;
  const std::string text = MediaCodecs(kind);
  for (size_t at = 0; at < text.size();) {
    // Splits on single spaces: "ffv1 libx264 libvpx-vp9" gives three names, and an empty text
    // gives an empty list.
    const size_t end = std::min(text.find(' ', at), text.size());
    list.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return list;
}

std::string CodecText(const std::string& encoder) {
  if (encoder == "libx264") return "H.264 (libx264)";
  if (encoder == "libvpx-vp9") return "VP9 (libvpx-vp9)";
  if (encoder == "ffv1") return "FFV1 lossless (ffv1)";
  return encoder;
}

std::string CodecOf(int32_t id, int32_t codec) {
  const std::vector<std::string> list = CodecList(KindOfId(id));
  if (list.empty()) return "";
  // A number outside the list gives the default, the first name.
  return list[codec >= 0 && size_t(codec) < list.size() ? size_t(codec) : 0];
}

constexpr QffMovieModule kMediaModule = {
    .recordSize = int32_t(sizeof(QMediaFile)),
    .slot = [](Qmvi* m) { return &m->mf.other; },
    .openTag = "ConForm.MviOpen.mf.Media",
    .createTag = "ConForm.MviCreate.mf.Media",
    .open = [](void* r, const std::string& name) { MediaOpen(static_cast<QMediaFile*>(r), name); },
    .imgLoad = [](void* r, Qimg* img, int32_t frame, int32_t flags) { MediaImgLoad(static_cast<QMediaFile*>(r), img, frame, flags); },
    .sndLoad = [](void* r, Qsnd* snd, int32_t pos, int32_t flags, int32_t count) { MediaSndLoad(static_cast<QMediaFile*>(r), snd, pos, flags, count); },
    .create = [](void* r, const std::string& name, double rate, int32_t interleave, int32_t expected) {
      // The kind comes from the name's extension; interleave and expected are unused.
      MediaCreate(static_cast<QMediaFile*>(r), name, rate, KindOf(name)); (void)interleave; (void)expected;
    },
    .imgSave = [](void* r, Qimg* img) { MediaImgSave(static_cast<QMediaFile*>(r), img); },
    .sndSave = [](void* r, Qsnd* snd) { MediaSndSave(static_cast<QMediaFile*>(r), snd); },
    .close = [](void* r) { MediaClose(static_cast<QMediaFile*>(r)); },
    .views =
        [](Qmvi* m, void* r) {
          // The movie interface reads these fields through pointers, so the record must stay at
          // the same address while the file is open.
          const QMediaFile* mf = static_cast<const QMediaFile*>(r);
          m->frameCount = &mf->frameCount;
          m->curFrame = &mf->curFrame;
          m->sndPos = &mf->sndPos;
          m->writing = &mf->writing;
          m->palChanged = &mf->palChanged;
        },
};

// Quality 0..100, a data rate in kilobytes per second and a key-frame
// interval; each run starts from the encoders' defaults for what is not set.
constexpr QffOptions kMediaOptions = {
    .setCodec = [](QffSave* s, int32_t v) { s->mediaCodec = v; },
    .setQuality = [](QffSave* s, int32_t v) { s->mediaQuality = v; },
    .setKeyFrameRate = [](QffSave* s, int32_t v) { s->mediaKeyFrameRate = v; },
    .setDataRate = [](QffSave* s, int32_t v) { s->mediaDataRate = v; },
    .prepare =
        [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) {
          s->codec = s->mediaCodec;
          s->quality = s->mediaQuality;
          s->dataRate = s->mediaDataRate;
          s->keyFrameRate = s->mediaKeyFrameRate;
          return stored;
        },
    .handOver =
        [](const QffSave& s) {
          // UNDEF or negative means "not set". A data rate of 500 (KB/s) becomes 500 x 8 x 1024 =
          // 4096000 bits per second, capped at INT32_MAX; dither is always 0 here.
          const auto value = [](int32_t v, int32_t none) { return v == UNDEF || v < 0 ? none : v; };
          const int64_t bits = int64_t(value(s.dataRate, 0)) * 8 * 1024;
          MediaSetSave(value(s.quality, -1), int32_t(std::min<int64_t>(bits, INT32_MAX)), value(s.keyFrameRate, 0), 0);
          // An unset codec gives "", the kind's default.
          MediaSetCodec(s.codec == UNDEF ? "" : CodecOf(s.id, s.codec));
        },
};

// The codecs `zelo codecs` and ZeloCodecsGetInfo list for a movie kind.
template <MediaKind kKind>
int32_t CountCodecs(int32_t, int32_t, int32_t) {
  return int32_t(CodecList(kKind).size());
}
template <MediaKind kKind>
void DescribeMediaCodec(ZeloCodecInfo* info, int32_t index) {
  const std::vector<std::string> list = CodecList(kKind);
  // index counts from 1, unlike CodecOf's 0-based number; an index out of range leaves info
  // untouched. For ffv1 the quality, data-rate and key-frame ranges are flagged off.
  if (index < 1 || size_t(index) > list.size()) return;
  SetCodecText(info, CodecText(list[size_t(index - 1)]).c_str());
  const bool lossless = list[size_t(index - 1)] == "ffv1";
  SetCodecRange(ZELO_CODEC_RANGE(info, quality), !lossless, -1, 0, 100);
  SetCodecRange(ZELO_CODEC_RANGE(info, dataRate), !lossless, 0, 1, 1 << 20);
  SetCodecRange(ZELO_CODEC_RANGE(info, keyFrameRate), !lossless, 0, 1, 100000);
}
std::string MovieCodecName(const QffSave& s) {
  // An unset codec names the kind's first codec.
  return CodecText(CodecOf(s.id, s.mediaCodec == UNDEF ? 0 : s.mediaCodec));
}

// Movies: pictures and sound; sound files: sound only.
constexpr int32_t kMovieCaps = FFC_FRAMES | FFC_PICTURES | FFC_SOUND;
// Sound-only formats: no frames or pictures.
constexpr int32_t kSoundCaps = FFC_SOUNDONLY | FFC_SOUND;
constexpr int32_t kAnimationCaps = FFC_FRAMES | FFC_PICTURES;

constexpr QffRow kMp4Read = {FF_MP4, kMovieCaps, ".mp4.m4v.mov.qt.3gp.3g2", "MP4", "MPEG-4 / QuickTime movie", "MP4/MOV, MPEG-4 / QuickTime movie"};
constexpr QffRow kMp4Write = {FF_MP4, kMovieCaps, ".mp4.m4v", "MP4", "MPEG-4 movie (H.264, AAC)", "MP4, MPEG-4 movie (H.264, AAC)"};
constexpr QffRow kMkvRead = {FF_MKV, kMovieCaps, ".mkv.mka.mk3d", "MKV", "Matroska movie", "MKV, Matroska movie"};
constexpr QffRow kMkvWrite = {FF_MKV, kMovieCaps, ".mkv", "MKV", "Matroska movie (FFV1, FLAC)", "MKV, Matroska movie (FFV1, FLAC)"};
constexpr QffRow kWebmRead = {FF_WEBM, kMovieCaps, ".webm", "WEBM", "WebM movie", "WebM, WebM movie"};
constexpr QffRow kWebmWrite = {FF_WEBM, kMovieCaps, ".webm", "WEBM", "WebM movie (VP9, Opus)", "WebM, WebM movie (VP9, Opus)"};
constexpr QffRow kTsRow = {FF_TS, kMovieCaps, ".ts.mts.m2ts.m2t", "TS", "MPEG transport stream", "TS, MPEG transport stream"};
constexpr QffRow kAsfRow = {FF_ASF, kMovieCaps, ".wmv.asf", "WMV", "Windows Media / ASF movie", "WMV/ASF, Windows Media / ASF movie"};
constexpr QffRow kFlvRow = {FF_FLV, kMovieCaps, ".flv", "FLV", "Flash Video", "FLV, Flash Video"};
constexpr QffRow kFlacRow = {FF_FLAC, kSoundCaps, ".flac", "FLAC", "Free Lossless Audio Codec", "FLAC, Free Lossless Audio Codec"};
constexpr QffRow kOpusRow = {FF_OPUS, kSoundCaps, ".opus", "OPUS", "Opus sound", "Opus, Opus sound"};
constexpr QffRow kAacRow = {FF_AAC, kSoundCaps, ".m4a.aac", "AAC", "AAC sound", "M4A/AAC, AAC sound"};
constexpr QffRow kWmaRow = {FF_WMA, kSoundCaps, ".wma", "WMA", "Windows Media Audio", "WMA, Windows Media Audio"};
constexpr QffRow kAiffRow = {FF_AIFF, kSoundCaps, ".aif.aiff.aifc", "AIFF", "Audio Interchange File Format", "AIFF, Audio Interchange File Format"};
constexpr QffRow kMp3Write = {FF_MP3, kSoundCaps, ".mp3", "MP3", "MPEG Audio Layer III", "MP3, MPEG Audio Layer III"};
constexpr QffRow kGifWrite = {FF_GIFANIM, kAnimationCaps, ".gif", "GIF", "Animated GIF", "GIF, Animated GIF"};

// A read-only movie or sound format of the unit.
constexpr QffFormat ReadOnly(int32_t id, const QffRow* row, const char* name, const char* summary) {
  // No write row, options or codec callbacks: these formats are read only.
  return QffFormat{.id = id,
                   .read = row,
                   .kind = QffKind::Movie,
                   .info = MediaInfo,
                   .movie = &kMediaModule,
                   .name = name,
                   .summary = summary};
}

// A movie format the unit reads and writes, with its video codecs.
constexpr QffFormat Movie(int32_t id, const QffRow* read, const QffRow* write, const char* name, const char* summary,
                          int32_t (*count)(int32_t, int32_t, int32_t), void (*describe)(ZeloCodecInfo*, int32_t)) {
  return QffFormat{.id = id,
                   .read = read,
                   .write = write,
                   .storedDepth = {24, 24, 24, 24, 24, 24},
                   .kind = QffKind::Movie,
                   .info = MediaInfo,
                   .movie = &kMediaModule,
                   .options = &kMediaOptions,
                   .codecName = MovieCodecName,
                   .codecCount = count,
                   .describeCodec = describe,
                   .name = name,
                   .summary = summary};
}

// Returns a copy with the content check set; the record passed in is left unchanged.
constexpr QffFormat WithClaims(QffFormat f, int32_t (*claims)(const std::string&)) {
  f.claims = claims;
  return f;
}

}  // namespace

extern const QffFormat kFormatMp4, kFormatMkv, kFormatWebm, kFormatTs, kFormatAsf, kFormatFlv, kFormatFlac,
    kFormatOpus, kFormatAac, kFormatWma, kFormatAiff, kFormatMp3, kFormatGifAnim;

// The first of the unit's records carries its content check, asked once
// for all its formats: a movie or song whose name says otherwise (an MP4
// named .avi, a FLAC song named .wav, an Ogg file holding Opus, a file with
// no extension) comes to the format its first bytes show.
const QffFormat kFormatMp4 = WithClaims(Movie(FF_MP4, &kMp4Read, &kMp4Write, "mp4",
                                              "MPEG-4 / QuickTime movie (written as H.264 + AAC)",
                                              CountCodecs<MediaKind::kMp4>, DescribeMediaCodec<MediaKind::kMp4>),
                                        MediaContentFormat);
const QffFormat kFormatMkv = Movie(FF_MKV, &kMkvRead, &kMkvWrite, "mkv",
                                   "Matroska movie (written as FFV1 + FLAC, lossless)", CountCodecs<MediaKind::kMatroska>,
                                   DescribeMediaCodec<MediaKind::kMatroska>);
const QffFormat kFormatWebm = Movie(FF_WEBM, &kWebmRead, &kWebmWrite, "webm", "WebM movie (written as VP9 + Opus)", CountCodecs<MediaKind::kWebm>,
                                    DescribeMediaCodec<MediaKind::kWebm>);
const QffFormat kFormatTs = ReadOnly(FF_TS, &kTsRow, "ts", "MPEG transport stream");
const QffFormat kFormatAsf = ReadOnly(FF_ASF, &kAsfRow, "wmv", "Windows Media / ASF movie");
const QffFormat kFormatFlv = ReadOnly(FF_FLV, &kFlvRow, "flv", "Flash Video");
// Uses the same row for reading and writing; without options, no codec settings reach the writer.
const QffFormat kFormatFlac = {
    .id = FF_FLAC,
    .read = &kFlacRow,
    .write = &kFlacRow,
    .kind = QffKind::Movie,
    .info = MediaInfo,
    .movie = &kMediaModule,
    .codecName = [](const QffSave&) { return std::string("FLAC lossless (flac)"); },
    .name = "flac",
    .summary = "FLAC lossless sound",
};
// Read only: no write row.
const QffFormat kFormatOpus = {
    .id = FF_OPUS,
    .read = &kOpusRow,
    .kind = QffKind::Movie,
    .info = MediaInfo,
    .movie = &kMediaModule,
    .name = "opus",
    .summary = "Opus sound (and Ogg files holding Opus)",
};
const QffFormat kFormatAac = ReadOnly(FF_AAC, &kAacRow, "m4a", "AAC sound");
const QffFormat kFormatWma = ReadOnly(FF_WMA, &kWmaRow, "wma", "Windows Media Audio");
const QffFormat kFormatAiff = ReadOnly(FF_AIFF, &kAiffRow, "aiff", "AIFF sound");
// MP3 is read by the MPEG audio module; written here.
const QffFormat kFormatMp3 = {
    .id = FF_MP3,
    .write = &kMp3Write,
    .kind = QffKind::Movie,
    .movie = &kMediaModule,
    .options = &kMediaOptions,
    .codecName = [](const QffSave&) { return std::string("MP3 (libmp3lame)"); },
    .name = "mp3",
    .summary = "MP3 sound (read as mpeg)",
};
// GIF files are read by the GIF module; animations written here: 8-bit
// pictures keep their palette, deeper ones get the writer's own.
const QffFormat kFormatGifAnim = {
    .id = FF_GIFANIM,
    .write = &kGifWrite,
    .storedDepth = {8, 24, 24, 24, 24, 24},
    .kind = QffKind::Movie,
    .movie = &kMediaModule,
    .codecName = [](const QffSave&) { return std::string("Variable-Length-Code LZW (Lempel-Ziv & Welch)"); },
    .name = "animgif",
    .summary = "Animated GIF (read as gif)",
};

}  // namespace zelo
