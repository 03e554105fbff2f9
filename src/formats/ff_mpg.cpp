// Unit FF_MPG: reading and writing MPEG files (see ff_mpg.h).
#include "formats/format.h"
#include "formats/ff_mpg.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "image/imgbasic.h"
#include "platform/mpeg.h"
#include "sound/sndbasic.h"
#include "foundation/threads.h"

namespace zelo {

namespace {

// Each raise site in this unit passes kLoc plus its own offset, and no two sites share one, so a
// reported location identifies the exact ErrRaise that fired.
constexpr int32_t kLoc = 47700;  // raise sites of this unit: kLoc + n
// Upper bound for the writer's data rate in bits per second; MpgSetSave and the handOver option
// both clamp to 0..kMaxBitRate.
constexpr int64_t kMaxBitRate = 104857200;

// The writer's settings, one for the module; a file takes them when it is
// created.
ModuleSetting<int32_t> g_format = 1;
// Default data rate in bits per second. MpgCreate copies g_format and g_dataRate into the record,
// so changing them later does not affect a file already created.
ModuleSetting<int32_t> g_dataRate = 1125 * 1024;

// The information of the last file examined.
struct InfoCache {
  // Stays false until a file has been examined successfully and its size and age could be read;
  // only then can isMPEGCached match.
  bool valid = false;
  std::string name;
  int64_t size = 0;
  int64_t age = 0;
  int32_t bitRate = 0, width = 0, height = 0, bpp = 0, frames = 0, rateCode = 0, mpeg2 = 0, hasAudio = 0;
  // Filled by GetMPEGDamage on a fresh examination and read back by DamageText_. lastDamaged
  // nonzero with damaged == 1 means only the final picture is cut short.
  int32_t firstDamaged = 0, damaged = 0, lastDamaged = 0;  // frames decoded with gaps
};

// Allocated on first use and never freed, so the reference stays valid for the life of the
// process. One cache is shared by every caller of MpgInfo and MpgOpen.
InfoCache& Cache() {
  static auto* c = new InfoCache;
  return *c;
}

// The code is clamped to 0..8 so any value indexes kFrameRates; for example, a code of 12 reads
// entry 8 and -3 reads entry 0.
double RateOf_(int32_t code) { return mpeg::kFrameRates[std::clamp(code, 0, 8)].Value(); }

// What a damaged file lost, in a user's words: the pictures first, else the
// sound; empty for a whole file.
std::string DamageText_(const InfoCache* video, const mpeg::audio::MPAInfo* sound) {
  // Picture damage takes precedence over sound. Example: firstDamaged 120, damaged 3 gives
  // "damaged data at frame 120 (3 frames decoded with gaps)"; damaged 1 with lastDamaged set gives
  // "data end early at frame N", where N is the frame count.
  if (video != nullptr && video->damaged > 0) {
    // Only the last picture is cut short: the file ends inside it.
    if (video->damaged == 1 && video->lastDamaged != 0)
      return "data end early at frame " + std::to_string(video->frames);
    return "damaged data at frame " + std::to_string(video->firstDamaged) + " (" + std::to_string(video->damaged) +
           (video->damaged == 1 ? " frame" : " frames") + " decoded with gaps)";
  }
  // A nonpositive rate yields no text, so the divisions below never divide by zero. Example:
  // 441000 samples at 44100 reads as 10 seconds found, and "of" is added only when the declared
  // count exceeds what was found.
  if (sound == nullptr || sound->damage == 0 || sound->rate <= 0) return "";
  const std::string found = SecondsText(sound->totalSamples / sound->rate);
  const bool known = sound->declaredSamples > sound->totalSamples;
  const std::string of = known ? " of " + SecondsText(sound->declaredSamples / sound->rate) : "";
  // Without the kMpaDamaged bit, the damage is a truncated file rather than corrupt data.
  if ((sound->damage & mpeg::audio::kMpaDamaged) == 0) return "data end early at " + found + of;
  return known ? "damaged data: " + found + of + " found" : "damaged data: some sound is lost (" + found + " found)";
}

// Truncates to kMpgMaxName - 1 bytes and always terminates. MpgCreate, MpgImgSave and MpgSndSave
// check lengths first, so the names they store are never cut.
void CopyName_(char* dst, const std::string& src) {
  const size_t n = std::min(src.size(), size_t(kMpgMaxName - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Only slots whose pixel block is tracked are freed; slots never filled by CopyIntoSlot_ are
// skipped.
void FreeSlots_(QMpgFile* mf) {
  for (QMpgSlot& s : mf->slots)
    if (MemIsTracked(&s.img.pixPtr)) ImgFree(&s.img);
}

// The slot image is allocated once, at the first picture's size and 24 bits. Later copies reuse
// it, which holds because MpgImgSave refuses pictures of another size. The slot is tagged with
// framesReceived before that counter is incremented, so the first picture is tagged 0; GetImgPtr_
// finds pictures by this tag.
void CopyIntoSlot_(QMpgFile* mf, int32_t slot, const Qimg* pic) {
  QMpgSlot& s = mf->slots[slot];
  if (!MemIsTracked(&s.img.pixPtr))
    _imgalloc_(&s.img, pic->resX, pic->resY, 24, kLoc + 1, "FF_MPG.MpgImgSave.slot");
  std::memcpy(s.img.pixPtr, pic->pixPtr, size_t(pic->pixSize));
  s.frame = mf->framesReceived;
}

}  // namespace

// Counts how many of the rates for codes 0..7 lie strictly below the requested rate, giving a
// result from 0 to 8. MpgCreate raises a 0 to 1.
int32_t MpgRateCode(double rate) {
  int32_t code = 0;
  for (int32_t c = 0; c <= 7; ++c)
    if (RateOf_(c) < rate) ++code;
  return code;
}

// Rounds up to one of three rates: 22050 gives 32000, 44100 stays 44100, and 96000 gives 48000.
int32_t MpgSampleRate(int32_t wanted) {
  if (wanted <= 32000) return 32000;
  if (wanted <= 44100) return 44100;
  return 48000;
}

// Returns the first rate among codes 1..7 that is at or above the requested one, otherwise the
// rate of code 8. Code 0's rate is never returned.
double MpgStandardRate(double wanted) {
  for (int32_t c = 1; c <= 7; ++c)
    if (wanted <= RateOf_(c)) return RateOf_(c);
  return RateOf_(8);
}

// UNDEF keeps the current value. A negative bitsPerSecond clamps to 0.
void MpgSetSave(int32_t format, int32_t bitsPerSecond) {
  if (format != UNDEF) g_format = format;
  if (bitsPerSecond != UNDEF) g_dataRate = int32_t(std::clamp<int64_t>(bitsPerSecond, 0, kMaxBitRate));
}

int32_t MpgDataRate() { return g_dataRate; }

// Installed as the error callback of the decoders, encoders and multiplexer. A null text becomes
// an empty message raised at kLoc + 2.
void error_handler_(const char* text) { ErrRaiseMsg(ERR_TEXT, text != nullptr ? text : "", kLoc + 2); }

// A hit needs the same name and an unchanged size and age on disk. A file whose stamp cannot be
// read never hits.
bool isMPEGCached(const std::string& name) {
  const InfoCache& c = Cache();
  int64_t size = 0, age = 0;
  return c.valid && c.name == name && mpeg::FileStamp(name.c_str(), size, age) && size == c.size && age == c.age;
}

// Keeps three counters, one for "mpv-", one for "mpa-", and one shared by every other kind, such
// as "mplex-". The first two go in the temp folder; others go in the output's folder, or carry no
// folder when the output has no slash. The name joins the thread id and the counter with no
// separator, e.g. thread 4321 and counter 0 give "mpv-43210.$$$". The counters are atomic, so
// concurrent calls of one kind get distinct numbers.
std::string MpgTempName(const char* kind, const std::string& output) {
  static std::atomic<int32_t> counters[3];
  const int k = std::strcmp(kind, "mpv-") == 0 ? 0 : std::strcmp(kind, "mpa-") == 0 ? 1 : 2;
  std::string folder;
  if (k == 2) {
    const size_t slash = output.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  } else {
    folder = GetTempFolder();
  }
  const long tid = long(syscall(SYS_gettid));
  return folder + kind + std::to_string(tid) + std::to_string(counters[k]++) + ".$$$";
}

// Results come from the cache when the file is unchanged; otherwise the file is examined and the
// cache refilled. Sound is examined only when there are no pictures or the video examination
// reports audio. dataRate is in bytes per second: the video bit rate divided by 8, plus the
// sound's share.
void MpgInfo(const std::string& name, QffInfo* info) {
  Routine("FF_MPG.MpgInfo", [&] {
    CheckPtr(info);
    *info = QffInfo{};
    QffMedia& m = info->media;
    mpeg::video::TrevErrorFuncSet(error_handler_);
    bool pictures = false;
    int32_t rateCode = 0, mpeg2 = 0, hasAudio = 0;
    InfoCache& c = Cache();
    const InfoCache* video = nullptr;  // the pictures' information, with their damage
    mpeg::audio::MPAInfo a{};
    if (isMPEGCached(name)) {
      info->dataRate = c.bitRate / 8;
      m.width = c.width;
      m.height = c.height;
      m.bpp = c.bpp;
      info->fileSize = c.size;
      m.frames = c.frames;
      rateCode = c.rateCode;
      mpeg2 = c.mpeg2;
      hasAudio = c.hasAudio;
      pictures = true;
      video = &c;
    } else {
      int32_t fh = 0;
      FOpen(fh, name, FM_READ);
      info->fileSize = FSize(fh);
      FClose(fh);
      int32_t w = 0, h = 0, frames = 0, bitRate = 0, found = 0;
      ProtectedKeep([&] {
        found = mpeg::video::GetMPEGInfo(name.c_str(), &w, &h, &frames, &rateCode, &bitRate, &mpeg2, &hasAudio);
      });
      // Pictures count only when the examination found video and left no error pending.
      pictures = found != 0 && ErrNone();
      if (pictures) {
        info->dataRate = bitRate / 8;
        m.width = w;
        m.height = h;
        m.frames = frames;
        m.bpp = 24;
        int64_t size = 0, age = 0;
        // The cache is filled only when the file's stamp is readable; otherwise video stays null
        // and no picture damage is reported.
        if (mpeg::FileStamp(name.c_str(), size, age)) {
          c.valid = true;
          c.name = name;
          c.size = size;
          c.age = age;
          c.bitRate = bitRate;
          c.width = w;
          c.height = h;
          c.bpp = 24;
          c.frames = frames;
          c.rateCode = rateCode;
          c.mpeg2 = mpeg2;
          c.hasAudio = hasAudio;
          mpeg::video::GetMPEGDamage(name.c_str(), &c.firstDamaged, &c.damaged, &c.lastDamaged);
          video = &c;
        }
      }
    }
    if (pictures) {
      m.hasPictures = kTrue;
      m.bytesPP = 3;
      m.frameRate = RateOf_(rateCode);
      if (mpeg2 != 0) {
        m.videoName = "MPEG-2";
        // MPEG-1 pictures are always readable; MPEG-2 pictures are readable only while MPEG-2
        // decoding is enabled.
        m.picturesReadable = ToBool(FFMpeg2Enabled());
      } else {
        m.videoName = "MPEG-1";
        m.picturesReadable = kTrue;
      }
    }
    if (!pictures || hasAudio != 0) {
      mpeg::audio::TrevErrorFuncSet(error_handler_);
      int32_t found = 0;
      // Clears any error left by the video examination, so that error cannot mark the sound as
      // absent.
      ErrClear();
      ProtectedKeep([&] { found = mpeg::audio::GetMPAInfo(name.c_str(), &a); });
      m.soundReadable = ToBool(found != 0);
      // soundReadable only needs the sound to be found, while hasSound also needs no pending
      // error; a sound found with an error is therefore marked unreadable below.
      m.hasSound = ToBool(ErrNone() && found != 0);
      if (m.hasSound) {
        info->dataRate += (a.bitRate & 0x3FFFFF) * 128;
        WaveFormatPCM(m.pcmFormat, int32_t(std::trunc(a.rate)), a.channels, a.bits);
        m.storedFormat = m.pcmFormat;
        m.sampleFrames = a.totalSamples;
        // Example: version 1, layer 2 gives "MPEG-1, Layer-II"; version 0, layer 3 gives "MPEG-2
        // LSF, Layer-III (MP3)". Other values leave the prefix or suffix empty.
        std::string n = a.version == 0 ? "MPEG-2 LSF, " : a.version == 1 ? "MPEG-1, " : "";
        n += "Layer";
        n += a.layer == 1 ? "-I" : a.layer == 2 ? "-II" : a.layer == 3 ? "-III (MP3)" : "";
        m.audioName = n;
        // A stream that reports no samples is listed but not readable.
        m.soundReadable = ToBool(m.soundReadable && a.totalSamples > 0);
      } else {
        m.soundReadable = kFalse;
      }
    }
    // The sound is passed only when it was found without error, so its damage never comes from a
    // failed examination.
    ErrDamageMsg(DamageText_(video, m.hasSound ? &a : nullptr), kLoc + 4);
    ErrRaise(ERR_MVI, 0, kLoc + 3);
  });
}

// The record is zeroed, then examined through MpgInfo, which also fills the cache read below. The
// video decoder opens first, then the audio decoder. The cleanup installed after the refusal check
// closes both decoders and zeroes the record if any later step raises; it is removed once
// everything is open.
void MpgOpen(QMpgFile* mf, const std::string& name, int32_t extra) {
  Routine("FF_MPG.MpgOpen", [&] {
    CheckPtr(mf);
    std::memset(mf, 0, sizeof *mf);
    mpeg::video::TrevErrorFuncSet(error_handler_);
    QffInfo info;
    MpgInfo(name, &info);
    mf->videoReadable = info.media.hasPictures && info.media.picturesReadable ? kTrue : kFalse;
    mf->audioReadable = info.media.hasSound && info.media.soundReadable ? kTrue : kFalse;
    // A file that offers nothing to read is refused rather than opened empty.
    if (!mf->videoReadable && !mf->audioReadable) {
      // The cached mpeg2 flag, set by the MpgInfo call just above, picks a message that points to
      // enabling MPEG-2 rather than a generic refusal.
      ErrDetailNext(ERR_MVI, errc::mvi::kCannotOpen,
                    name + (info.media.hasPictures && !FFMpeg2Enabled() && Cache().mpeg2 != 0
                                ? ": MPEG-2 video, read only after ZeloEnableMPEG2"
                                : ": no MPEG video or audio that can be decoded"));
      return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 10);
    }
    MonSetCleanup([mf] {
      mpeg::video::CloseMPEG(&mf->decoder);
      mpeg::audio::CloseMPA(&mf->audioDecoder);
      std::memset(mf, 0, sizeof *mf);
    });
    if (mf->videoReadable) {
      const InfoCache& c = Cache();
      mf->width = c.width;
      mf->height = c.height;
      mf->bpp = c.bpp;
      mf->frameCount = c.frames;
      // With the 24 bits set by MpgInfo this gives 3 bytes per pixel.
      mf->bytesPP = (mf->bpp + 7) / 8;
      mf->frameRate = RateOf_(c.rateCode);
      mf->version = c.mpeg2 != 0 ? 2 : 1;
      if (!mpeg::video::OpenMPEG(&mf->decoder, name.c_str(), extra))
        return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 11);
      // Pictures come at the size of the stream the decoder opened; a file
      // changed in place since it was examined must not write past them.
      int32_t w = 0, h = 0, frames = 0;
      // The decoder's own size replaces the cached one; a zero or failed size refuses the file.
      if (!mpeg::video::GetMPEGSize(&mf->decoder, &w, &h, &frames) || w <= 0 || h <= 0)
        return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 15);
      mf->width = w;
      mf->height = h;
      mf->frameCount = frames;
      CopyName_(mf->videoName, name);
      mf->videoOpen = kTrue;
    }
    if (mf->audioReadable) {
      mpeg::audio::TrevErrorFuncSet(error_handler_);
      mpeg::audio::MPAInfo a{};
      // The sound is examined again here to get its frame layout, and zero channels or bits are
      // refused.
      if (!mpeg::audio::GetMPAInfo(name.c_str(), &a) || a.channels <= 0 || a.bits <= 0)
        return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 12);
      if (!mpeg::audio::OpenMPA(&mf->audioDecoder, name.c_str()))
        return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 13);
      mf->audioOpen = kTrue;
      // Example: 16-bit stereo gives 4 bytes per sample frame, the unit of every sound buffer
      // below.
      mf->bytesPerFrame = (a.bits / 8) * a.channels;
      // Kept at least 1 so MpgSndSeek never divides by zero.
      mf->samplesPerFrame = std::max(a.samplesPerFrame, 1);
      mf->audioFrames = a.frameCount;
      WaveFormatPCM(mf->pcmFormat, int32_t(std::trunc(a.rate)), a.channels, a.bits);
      CopyName_(mf->audioName, name);
    }
    CopyName_(mf->outName, name);
    MonSetCleanup(nullptr);
    ErrRaise(ERR_MVI, 0, kLoc + 14);
  });
}

// Requesting 0 or the picture after the current one decodes sequentially; any other number seeks
// first. Example: with curFrame 5, n = 6 decodes on, while n = 3 seeks to 3. Bit 0 of flags keeps
// an image already holding the current picture.
void MpgImgLoad(QMpgFile* mf, Qimg* img, int32_t n, int32_t flags) {
  Routine("FF_MPG.MpgImgLoad", [&] {
    CheckPtr(mf);
    CheckPtr(img);
    // Numbers run from 1 to frameCount, with 0 meaning the next picture; anything outside that, or
    // a file with no open video, is refused.
    if (n < 0 || n > mf->frameCount || !mf->videoOpen) return ErrRaise(ERR_MVI, errc::mvi::kInvalidFormat, kLoc + 20);
    if (n == 0 || n == mf->curFrame + 1) {
      // The image is reallocated to the movie's size and depth before every decode, because the
      // decoder writes straight into pixPtr.
      _imgalloc_(img, mf->width, mf->height, mf->bpp, kLoc + 21, "FF_MPG.MpgImgLoad.ih");
      if (!mpeg::video::GetMPEGFrame(&mf->decoder, img->pixPtr))
        return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 22);
      mf->curFrame += 1;
    } else {
      if ((flags & 1) != 0 && n == mf->curFrame && ImgHasPixels(img)) return;
      _imgalloc_(img, mf->width, mf->height, mf->bpp, kLoc + 23, "FF_MPG.MpgImgLoad.ih");
      if (!mpeg::video::SeekMPEG(&mf->decoder, n)) return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 24);
      mf->curFrame = n;
      if (!mpeg::video::GetMPEGFrame(&mf->decoder, img->pixPtr))
        return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 25);
    }
    ErrRaise(ERR_MVI, 0, kLoc + 26);
  });
}

// Positions are in sample frames and are rounded down to the start of an audio frame. Example:
// with 1152 samples per frame, position 3000 goes to frame 2 and sndPos 2304. Frame == audioFrames
// is allowed, marking the end.
void MpgSndSeek(QMpgFile* mf, int32_t position) {
  Routine("FF_MPG.MpgSndSeek", [&] {
    CheckPtr(mf);
    if (!mf->audioOpen || position < 0) return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 30);
    const int32_t frame = position / std::max(mf->samplesPerFrame, 1);
    if (frame > mf->audioFrames) return ErrRaise(ERR_MVI, errc::mvi::kEndOfMovie, kLoc + 31);
    mf->curAudioFrame = frame;
    mf->sndPos = frame * mf->samplesPerFrame;
    mpeg::audio::SeekMPA(&mf->audioDecoder, frame);
    ErrRaise(ERR_MVI, 0, kLoc + 32);
  });
}

void MpgSndLoad(QMpgFile* mf, Qsnd* snd, int32_t position, int32_t flags, int32_t count) {
  Routine("FF_MPG.MpgSndLoad", [&] {
    CheckPtr(mf);
    CheckPtr(snd);
    if (!mf->audioOpen || mf->bytesPerFrame <= 0) {
      snd->samples = 0;
      return ErrRaise(ERR_MVI, 0, kLoc + 40);
    }
    // Bit 0 of flags with position == sndPos continues reading without seeking; otherwise the
    // decoder seeks, which may leave sndPos below position.
    if ((flags & 1) == 0 || position != mf->sndPos) MpgSndSeek(mf, position);
    const int32_t align = mf->bytesPerFrame;
    // Limits count so that count times align fits in int32. With align 4 the cap is 1 << 24 sample
    // frames, i.e. 64 MiB.
    count = std::clamp<int32_t>(count, 0, std::min<int32_t>(INT32_MAX / align, 1 << 24));
    // At least one sample frame is allocated, so a zero count still gets a buffer.
    _sndalloc_(*snd, std::max(count, 1) * align, kLoc + 41, "FF_MPG.MpgSndLoad.snd");
    int32_t got = 0;
    mpeg::audio::GetMPAData(&mf->audioDecoder, snd->SndData, count, &got);
    got = std::clamp(got, 0, count);
    // Example: position 3000, sndPos 2304 after the seek, 1000 read. The first 696 are dropped,
    // 304 move to the front, and 696 more are read to refill. The loop repeats this when the first
    // read held fewer than the gap, stopping once sndPos reaches position or a read yields
    // nothing.
    if (position > mf->sndPos) {
      // The seek landed at the start of the audio frame: drop what lies before the position.
      const int32_t drop = std::min(position - mf->sndPos, got);
      std::memmove(snd->SndData, snd->SndData + int64_t(drop) * align, size_t(got - drop) * align);
      got -= drop;
      mf->sndPos += drop;
      int32_t more = 0;
      if (drop > 0) mpeg::audio::GetMPAData(&mf->audioDecoder, snd->SndData + int64_t(got) * align, drop, &more);
      got += std::clamp(more, 0, drop);
      // A position beyond what the frame held moves on to it.
      while (position > mf->sndPos && got > 0) {
        const int32_t d = std::min(position - mf->sndPos, got);
        std::memmove(snd->SndData, snd->SndData + int64_t(d) * align, size_t(got - d) * align);
        got -= d;
        mf->sndPos += d;
        more = 0;
        mpeg::audio::GetMPAData(&mf->audioDecoder, snd->SndData + int64_t(got) * align, d, &more);
        got += std::clamp(more, 0, d);
      }
    }
    snd->samples = got;
    snd->format = mf->pcmFormat;
    // Advancing by what was delivered lets the next call with bit 0 and position == sndPos
    // continue without a seek.
    mf->sndPos += got;
    ErrRaise(ERR_MVI, 0, kLoc + 42);
  });
}

// No file is opened here; the video and audio encoders start with the first picture and the first
// sound. The name's length is checked so CopyName_ never cuts it. rate is replaced by the standard
// rate actually used.
void MpgCreate(QMpgFile* mf, const std::string& name, double& rate, int32_t expectedFrames) {
  Routine("FF_MPG.MpgCreate", [&] {
    CheckPtr(mf);
    std::memset(mf, 0, sizeof *mf);
    if (name.empty() || name.size() >= size_t(kMpgMaxName))
      return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 50);
    mf->writing = kTrue;
    CopyName_(mf->outName, name);
    // The rate and version are set whether or not the count is known: the
    // encoder needs them either way.
    mf->frameCount = std::max(expectedFrames, 0);
    // Version 2 needs both the saved format 2 and MPEG-2 enabled; anything else writes MPEG-1.
    mf->version = g_format == 2 && FFMpeg2Enabled() ? 2 : 1;
    mf->dataRate = g_dataRate;
    mf->frameRateCode = std::max(MpgRateCode(rate), 1);
    mf->frameRate = RateOf_(mf->frameRateCode);
    rate = mf->frameRate;
    // A tag of -1 marks an empty slot, and lastSlot 3 means no slot, outside the valid 0..2.
    for (QMpgSlot& s : mf->slots) s.frame = -1;
    mf->slotsInUse = 0;
    mf->lastSlot = 3;
    ErrRaise(ERR_MVI, 0, kLoc + 51);
  });
}

// Callback the encoder uses to fetch picture n from the three slots. It records which slot served
// the picture so MpgImgSave overwrites that one next. When no slot holds n, lastSlot becomes 3 and
// kCannotCompress is raised.
void GetImgPtr_(void* file, int32_t n, void** pixels) {
  QMpgFile* mf = static_cast<QMpgFile*>(file);
  if (pixels != nullptr) *pixels = nullptr;
  if (mf != nullptr) {
    for (int32_t i = 0; i < 3; ++i) {
      if (mf->slots[i].frame == n && mf->slots[i].img.pixPtr != nullptr) {
        mf->lastSlot = i;
        if (pixels != nullptr) *pixels = mf->slots[i].img.pixPtr;
        return;
      }
    }
    mf->lastSlot = 3;
  }
  ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 60);
}

// If audio was created first, the video goes to an "mpv-" temp file to be multiplexed at close;
// otherwise it goes straight to outName. The first three pictures only fill slots. After that,
// each picture first lets the encoder code one frame, which may fetch from the slots through
// GetImgPtr_, then overwrites the slot last fetched. framesDeclared is updated before each
// PutMPEGFrame so the encoder knows how many pictures exist.
void MpgImgSave(QMpgFile* mf, Qimg* img) {
  Routine("FF_MPG.MpgImgSave", [&] {
    CheckPtr(mf);
    CheckPtr(img);
    if (!mf->writing) return;
    // Tracked blocks of a failing save go with the frame.
    QffInitData work{};
    if (!mf->videoCreated) {
      // Pictures are coded in whole macroblocks: MPEG-1 holds 4095 pixels on
      // a side (4080 in macroblocks); MPEG-2 is kept to the 4096 that the
      // reader takes back.
      const int32_t side = mf->version == 2 ? 4096 : 4080;
      // Sides are rounded up to whole 16-pixel macroblocks. Example for MPEG-1: 4080 passes, but
      // 4081 rounds to 4096 and is refused; for MPEG-2, 4097 rounds to 4112 and is refused.
      if ((int64_t(img->resX) + 15) / 16 * 16 > side || (int64_t(img->resY) + 15) / 16 * 16 > side)
        return FFRaiseTooLarge(mf->version == 2 ? "MPEG-2" : "MPEG-1", img->resX, img->resY, {side, side}, ERR_FF,
                               errc::mvi::kInvalidFormat, kLoc + 79);
    }
    FFInit(FF_MPG, &work, img, 16);
    Qimg* pic = work.img;
    if (!mf->videoCreated) {
      mpeg::venc::EncErrorFuncSet(error_handler_);
      mpeg::venc::TrevErrorFuncSet(error_handler_);
      const int32_t params[5] = {1, mf->version == 2 ? 0 : 1, pic->resX, pic->resY, std::max(mf->frameRateCode, 1)};
      const std::string video = mf->audioCreated ? MpgTempName("mpv-", mf->outName) : std::string(mf->outName);
      if (video.size() >= size_t(kMpgMaxName)) return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 70);
      CopyName_(mf->videoName, video);
      // An existing file at the target is removed before the encoder creates it.
      if (FileExists(video)) FDelete(video);
      if (!mpeg::venc::CreateMPEG(&mf->encoder, video.c_str(), params, mf->dataRate, GetImgPtr_, mf))
        return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 71);
      mf->width = pic->resX;
      mf->height = pic->resY;
      mf->bytesPP = 3;
      mf->bpp = 24;
      mf->videoCreated = kTrue;
    } else if (pic->resX != mf->width || pic->resY != mf->height) {
      return ErrRaise(ERR_MVI, errc::mvi::kCannotWrite, kLoc + 72);
    }
    if (mf->slotsInUse < 3) {
      CopyIntoSlot_(mf, mf->slotsInUse, pic);
      mf->slotsInUse += 1;
      mf->framesDeclared += 1;
      mpeg::venc::SetNumFramesMPEG(mf->encoder, mf->framesDeclared);
    } else {
      mf->framesDeclared += 1;
      mpeg::venc::SetNumFramesMPEG(mf->encoder, mf->framesDeclared);
      if (!mpeg::venc::PutMPEGFrame(mf->encoder)) return ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 73);
      mf->framesEncoded += 1;
      // A lastSlot outside 0..2 means the encoder did not fetch a picture from a slot during
      // PutMPEGFrame, so there is no slot to refill.
      if (mf->lastSlot < 0 || mf->lastSlot > 2) return ErrRaise(ERR_MVI, errc::mvi::kCannotCompress, kLoc + 74);
      CopyIntoSlot_(mf, mf->lastSlot, pic);
    }
    mf->framesReceived += 1;
    mf->curFrame = mf->framesReceived;
    FFDone(&work);
    ErrRaise(ERR_MVI, 0, kLoc + 75);
  });
}

// An empty sound is ignored. The first sound creates the encoder, and only mono or stereo is
// accepted; if video was created first, the sound goes to an "mpa-" temp file. Any sound whose
// format differs from the stored one is converted to 16-bit PCM at the first sound's rate and
// channels.
void MpgSndSave(QMpgFile* mf, Qsnd* snd) {
  Routine("FF_MPG.MpgSndSave", [&] {
    CheckPtr(mf);
    CheckPtr(snd);
    if (!mf->writing || snd->samples <= 0 || snd->SndData == nullptr) return;
    Qsnd conv{};
    const Qsnd* src = snd;
    if (!mf->audioCreated) {
      mpeg::aenc::TrevErrorFuncSet(error_handler_);
      const QWaveFormat& f = snd->format;
      if (f.samplesPerSec == 0 || f.channels == 0 || f.channels > 2)
        return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 80);
      const std::string audio = mf->videoCreated ? MpgTempName("mpa-", mf->outName) : std::string(mf->outName);
      if (audio.size() >= size_t(kMpgMaxName)) return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 81);
      CopyName_(mf->audioName, audio);
      if (FileExists(audio)) FDelete(audio);
      const int32_t params[6] = {2, int32_t(f.samplesPerSec), f.channels == 1 ? 3 : 0, 2, 0, 160};
      if (!mpeg::aenc::MPACreate(&mf->audioEncoder, audio.c_str(), params))
        return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 82);
      // The encoder takes 16-bit samples in the first sound's rate and channels.
      WaveFormatPCM(mf->pcmFormat, int32_t(f.samplesPerSec), f.channels, 16);
      mf->audioCreated = kTrue;
    }
    if (WaveFormatDiffers(snd->format, mf->pcmFormat)) {
      SndConvert(*snd, conv, mf->pcmFormat);
      src = &conv;
    }
    const int32_t ok = mpeg::aenc::MPASave(&mf->audioEncoder, src->SndData, src->samples);
    mf->sndPos += src->samples;
    // The converted copy is freed whether or not MPASave succeeded.
    if (MemIsTracked(&conv.SndData)) SndFree(conv);
    if (!ok) return ErrRaise(ERR_FILE, errc::file::kCannotWrite, kLoc + 83);
    ErrRaise(ERR_MVI, 0, kLoc + 84);
  });
}

// Pictures still held in slots are flushed with one PutMPEGFrame each. The created flags are
// cleared while each encoder closes, so a raise inside a close does not make the cleanup close it
// again. They are restored afterwards so the multiplex test below still sees both streams.
// Whatever happens, the cleanup deletes the temp stream files that differ from outName and zeroes
// the record.
void MpgClose(QMpgFile* mf) {
  Routine("FF_MPG.MpgClose", [&] {
    CheckPtr(mf);
    // Whatever fails, the record ends closed and its pictures freed.
    MonSetCleanup([mf] {
      if (mf->videoCreated) mpeg::venc::CloseMPEGEnc(mf->encoder);
      if (mf->audioCreated) mpeg::aenc::MPAClose(&mf->audioEncoder);
      mpeg::video::CloseMPEG(&mf->decoder);
      mpeg::audio::CloseMPA(&mf->audioDecoder);
      FreeSlots_(mf);
      // A stream that went to a temporary file is not left behind.
      for (const char* part : {mf->videoName, mf->audioName})
        if (mf->writing && part[0] != '\0' && std::strcmp(part, mf->outName) != 0 && FileExists(part)) FDelete(part);
      std::memset(mf, 0, sizeof *mf);
    });
    bool videoDone = true, audioDone = true;
    if (mf->videoCreated) {
      const int32_t inUse = mf->slotsInUse;
      for (int32_t i = 0; i < inUse; ++i) {
        if (!mpeg::venc::PutMPEGFrame(mf->encoder)) break;
        mf->framesEncoded += 1;
      }
      mf->videoCreated = kFalse;
      videoDone = mpeg::venc::CloseMPEGEnc(mf->encoder) != 0;
      mf->encoder = nullptr;
      FreeSlots_(mf);
      mf->videoCreated = kTrue;
    }
    if (mf->audioCreated) {
      mf->audioCreated = kFalse;
      audioDone = mpeg::aenc::MPAClose(&mf->audioEncoder) != 0;
      mf->audioCreated = kTrue;
    }
    // The decoders exist only on a file opened for reading.
    if (mf->videoOpen || mf->audioOpen) {
      mpeg::video::CloseMPEG(&mf->decoder);
      mpeg::audio::CloseMPA(&mf->audioDecoder);
    }
    // Multiplexing runs only when both streams were written and both closed successfully; the temp
    // streams are deleted as inputs.
    if (mf->videoCreated && mf->audioCreated && videoDone && audioDone)
      MpgMultiPlex(mf->outName, mf->videoName, mf->audioName, true);
    MonSetCleanup(nullptr);
    std::memset(mf, 0, sizeof *mf);
    if (!videoDone || !audioDone) return ErrRaise(ERR_FILE, errc::file::kCannotWrite, kLoc + 90);
    ErrRaise(ERR_MVI, 0, kLoc + 91);
  });
}

// Joins into an "mplex-" temp file in the output's folder, then replaces the output by renaming.
// The cleanup deletes a partial joined file on failure. Inputs are deleted only after the join
// succeeds, which matters when video itself is the output name.
void MpgMultiPlex(const std::string& output, const std::string& video, const std::string& audio, bool deleteInputs) {
  Routine("FF_MPG.MpgMultiPlex", [&] {
    mpeg::mplex::TrevErrorFuncSet(error_handler_);
    const std::string joined = MpgTempName("mplex-", output);
    if (FileExists(joined)) FDelete(joined);
    MonSetCleanup([joined] {
      if (FileExists(joined)) FDelete(joined);
    });
    if (!mpeg::mplex::MPlexMPEG(joined.c_str(), video.c_str(), audio.c_str()))
      return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 100);
    if (deleteInputs) {
      if (FileExists(video)) FDelete(video);
      if (FileExists(audio)) FDelete(audio);
    }
    if (FileExists(output)) FDelete(output);
    FRename(joined, output);
    MonSetCleanup(nullptr);
    ErrRaise(ERR_MVI, 0, kLoc + 101);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {

// With MPEG-2 on, an output named .m2v is written as MPEG-2.
int32_t MpgCodecForName(const std::string& fileName) {
  // Only the last four characters are compared, lowercased: "clip.M2V" gives 2 and "clip.mpg"
  // gives UNDEF. Names shorter than four characters, or MPEG-2 being disabled, also give UNDEF.
  if (!FFMpeg2Enabled() || fileName.size() < 4) return UNDEF;
  std::string ext = fileName.substr(fileName.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".m2v" ? 2 : UNDEF;
}

// The read rows accept ".mpe" and all three audio extensions, while writing offers fewer: no
// ".mpe" for video and only ".mp2" for audio.
constexpr QffRow kMpgRead = {11, 0x1A, ".mpg.mpeg.m1v.m2v.mpe", "MPEG", "Moving Pictures Experts Group", "MPEG, Moving Pictures Experts Group"};
constexpr QffRow kMpgWrite = {11, 0x1A, ".mpg.mpeg.m1v.m2v", "MPEG", "Moving Pictures Experts Group", "MPEG, Moving Pictures Experts Group"};
constexpr QffRow kMpaRead = {11, 0x14, ".mp3.mpa.mp2", "MPA", "MPEG Audio Layer I/II/III", "MP3/MPA, MPEG Audio Layer I/II/III"};
constexpr QffRow kMpaWrite = {18, 0x14, ".mp2", "MPA", "MPEG Audio Layer II", "MP2, MPEG Audio Layer II"};

// MPEG video and MPEG audio files share the module and its record.
constexpr QffMovieModule kMpgModule = {
    .recordSize = int32_t(sizeof(QMpgFile)),
    .slot = [](Qmvi* m) { return reinterpret_cast<void**>(&m->mf.MPG); },
    .openTag = "ConForm.MviOpen.mf.MPG",
    .createTag = "ConForm.MviCreate.mf.MPG",
    .open = [](void* r, const std::string& name) { MpgOpen(static_cast<QMpgFile*>(r), name, 0); },
    .imgLoad = [](void* r, Qimg* img, int32_t frame, int32_t flags) { MpgImgLoad(static_cast<QMpgFile*>(r), img, frame, flags); },
    .sndLoad = [](void* r, Qsnd* snd, int32_t pos, int32_t flags, int32_t count) { MpgSndLoad(static_cast<QMpgFile*>(r), snd, pos, flags, count); },
    .create = [](void* r, const std::string& name, double rate, int32_t interleave, int32_t expected) {
      // rate is a copy here, so the standard rate MpgCreate settles on is not passed back this
      // way; writtenRate reads it from the record's frameRate instead.
      MpgCreate(static_cast<QMpgFile*>(r), name, rate, expected); (void)interleave;
    },
    .imgSave = [](void* r, Qimg* img) { MpgImgSave(static_cast<QMpgFile*>(r), img); },
    .sndSave = [](void* r, Qsnd* snd) { MpgSndSave(static_cast<QMpgFile*>(r), snd); },
    .close = [](void* r) { MpgClose(static_cast<QMpgFile*>(r)); },
    .views =
        [](Qmvi* m, void* r) {
          // The views point into the record, so they follow reads and writes as they happen.
          // palChanged stays false because nothing in this unit sets it.
          const QMpgFile* mf = static_cast<const QMpgFile*>(r);
          m->frameCount = &mf->frameCount;
          m->curFrame = &mf->curFrame;
          m->sndPos = &mf->sndPos;
          m->writing = &mf->writing;
          m->palChanged = &mf->palChanged;
        },
    // The first standard rate at or above the one asked for.
    .writtenRate = [](const void* r) { return static_cast<const QMpgFile*>(r)->frameRate; },
};

constexpr QffOptions kMpgOptions = {
    .setCodec = [](QffSave* s, int32_t v) { s->mpgFormat = v; },
    // Kilobytes to kilobits; beyond the int32 range the rate saturates
    // instead of turning negative.
    .setDataRate =
        [](QffSave* s, int32_t v) {
          // Example: 150 kilobytes becomes 1200 kilobits. A value of 300000000 would overflow, so
          // it saturates at INT32_MAX instead.
          s->mpgDataRate = static_cast<int32_t>(std::clamp<int64_t>(int64_t(v) * 8, INT32_MIN, INT32_MAX));
        },
    .prepare =
        [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) {
          // Copies the module's format and rate into the generic codec and data-rate fields read
          // by handOver; the stored depth passes through unchanged.
          s->codec = s->mpgFormat;
          s->dataRate = s->mpgDataRate;
          return stored;
        },
    // Format and data rate (bits per second = value x 1024, limited to
    // 0..kMaxBitRate).
    .handOver =
        [](const QffSave& s) {
          // UNDEF passes through, keeping MpgSetSave's current value. Example: 1200 becomes
          // 1228800 bits per second.
          MpgSetSave(s.codec, s.dataRate == UNDEF
                                  ? UNDEF
                                  : int32_t(std::clamp<int64_t>(int64_t(s.dataRate) * 1024, 0, kMaxBitRate)));
        },
};

std::string MpgCodecName(const QffSave& s) {
  // Any format other than 1 or 2 has no name.
  return s.mpgFormat == 1 ? "MPEG-1 format" : s.mpgFormat == 2 ? "MPEG-2 format" : "N/A";
}
}  // namespace

// The extern declaration gives this namespace-scope const external linkage, which a const object
// would otherwise lack in C++.
extern const QffFormat kFormatMpg;
const QffFormat kFormatMpg = {
    .id = FF_MPG,
    .read = &kMpgRead,
    .write = &kMpgWrite,
    .storedDepth = {24, 24, 24, 24, 24, 24},
    .kind = QffKind::Movie,
    .info = MpgInfo,
    .movie = &kMpgModule,
    .options = &kMpgOptions,
    .codecName = MpgCodecName,
    .codecCount = [](int32_t, int32_t, int32_t) { return FFMpeg2Enabled() ? 2 : 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t index) {
          // Index 2 exists only with MPEG-2 enabled, matching codecCount. The data-rate range is
          // set for every index.
          if (index == 1) SetCodecText(info, "MPEG-1 format");
          if (index == 2 && FFMpeg2Enabled()) SetCodecText(info, "MPEG-2 format");
          SetCodecRange(ZELO_CODEC_RANGE(info, dataRate), true, 610, 1, 12800);
        },
    .frameRateFor = MpgStandardRate,
    .sampleRateFor = MpgSampleRate,
    .name = "mpeg",
    .summary = "MPEG video and audio",
    .limitName = "MPEG",
    .codecForName = MpgCodecForName,
    .noWaveFormat = true,
};

// MPEG audio read through the MPEG video id, and written on its own (.mp2).
extern const QffFormat kFormatMpa;
// Shares kMpgModule and its record. Since no pictures are written, MpgSndSave sends the sound
// straight to outName and no multiplexing happens.
const QffFormat kFormatMpa = {
    .id = FF_MPA,
    .read = &kMpaRead,
    .write = &kMpaWrite,
    .storedDepth = {0, 0, 0, 0, 0, 0},
    .kind = QffKind::Movie,
    .movie = &kMpgModule,
    .codecCount = [](int32_t, int32_t, int32_t) { return 1; },
    .describeCodec = [](ZeloCodecInfo* info, int32_t) { SetCodecText(info, "MPEG audio compression"); },
    .sampleRateFor = MpgSampleRate,
    .name = "mp2",
    .summary = "MPEG audio layer II",
};

}  // namespace zelo
