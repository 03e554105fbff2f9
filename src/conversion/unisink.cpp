// The output sink: a QUni named by UniCreate, created on its first picture or
// sound, writing one still image, a numbered sequence of still images, or a
// movie or sound file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversion/conform.h"
#include "conversion/uni.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "formats/imgfile.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/threads.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"

namespace zelo {

namespace {

constexpr int32_t kLoc = 54000;  // raise sites of this file: kLoc + n

int32_t DecimalDigits(int32_t n) {
  int32_t digits = 1;
  for (int64_t v = std::max<int64_t>(n, 0); v >= 10; v /= 10) ++digits;
  return digits;
}

// Hands the in-effect settings to the module of the sink's format; UNDEF
// leaves the module's current value.
void HandOverSettings_(const QffSave& s, int32_t id) {
  const QffFormat* f = FFFormat(id);
  if (f != nullptr && f->options != nullptr && f->options->handOver != nullptr) f->options->handOver(s);
}

// Brings a picture to the sink's geometry; `out` is the picture to save
// (the caller's or one of the two temporaries).
Qimg* FitToSink_(const QffMedia& m, Qimg* img, Qimg* temp1, Qimg* temp2) {
  Qimg* out = img;
  auto next = [&]() { return out == temp1 ? temp2 : temp1; };
  if (out->bpp != m.bpp) {
    Qimg* dst = next();
    ImgConvBpp(out, dst, m.bpp);
    out = dst;
  }
  if (out->resX != m.width || out->resY != m.height) {
    Qimg* dst = next();
    ImgResize(out, dst, m.width, m.height);
    out = dst;
    // Resizing gives 24 bits for every depth but 8.
    if (out->bpp != m.bpp) {
      Qimg* again = next();
      ImgConvBpp(out, again, m.bpp);
      out = again;
    }
  }
  return out;
}

}  // namespace


// The pictures of a numbered sequence coded on worker threads and written
// by the caller's thread in their order: the files, their names, their
// bytes and the first failure are those of one thread. At most `depth`
// pictures are in flight, each with a copy of its pixels.
struct QStillPipe {
  struct Job {
    int32_t index = 0;  // in the sequence, from 1
    std::string name;
    Qimg img{};  // as prepared for the writer; pixPtr into pixels
    std::shared_ptr<uint8_t[]> pixels;
    QffCoded coded;
  };

  QStillPipe(size_t workers, QffStillCoder coder)
      : depth(2 * workers), coder_(std::move(coder)),
        work(workers, [this](size_t, Job& job) { Code(job); }) {}

  const size_t depth;
  std::shared_ptr<BufferPool> pool;  // for Job::pixels, made for the first picture's size
  size_t poolSize = 0;
  int32_t lastIndex = 0;  // of the last picture handed over

 private:
  void Code(Job& job) const {
    try {
      coder_(job.img, job.coded);
    } catch (...) {
      job.coded.ok = false;  // out of memory
      job.coded.category = ERR_MEM;
      job.coded.code = 1;
    }
    job.pixels.reset();
  }

  const QffStillCoder coder_;

 public:
  OrderedWork<Job> work;  // last: its workers start once the rest is set up
};

namespace {

// The sequence sink's pipe, made with its first picture when the format's
// writer has a coder of its own, more threads are allowed and more than one
// picture may come; null: pictures are saved on the caller's thread.
QStillPipe* StillPipe_(QUni* uni) {
  if (uni->stills) return uni->stills.get();
  if (uni->seq.files > 0 || uni->media.frames == 1 || ThreadCount() < 2) return nullptr;
  const QffFormat* f = FFFormat(uni->id);
  if (f == nullptr || f->stillCoder == nullptr) return nullptr;
  uni->stills = std::make_shared<QStillPipe>(size_t(ThreadCount()), f->stillCoder());
  return uni->stills.get();
}

// One coded file into its place: the bytes (on failure those the writer
// had written), the writer's warnings and its error.
void WriteStill_(const QStillPipe::Job& job) {
  Routine("ConForm.WriteStill_", [&] {
    const QffCoded& c = job.coded;
    int32_t handle = UNDEF;
    FOpen(handle, job.name, FM_WRITE | FM_CREATE);
    for (const std::string& w : c.warnings) ErrWarnMsg(ERR_TEXT, w, kLoc + 34);
    if (!c.bytes.empty()) FWrite(handle, c.bytes.data(), int64_t(c.bytes.size()));
    if (!c.ok) {
      if (c.category == ERR_TEXT) return ErrRaiseMsg(ERR_TEXT, c.text, kLoc + 32);
      return ErrRaise(c.category, c.code, kLoc + 31);
    }
    FClose(handle);
  });
}

// Writes the coded pictures at the front of the pipe, waiting for them
// while more than `keep` are in flight. A file that fails ends the pipe as
// one thread would have stopped there: the sink counts the files before
// it, and the empty files made for the pictures after it go (plain unlink:
// a routine of the file layer would clear the error on its way out).
void WriteCoded_(QUni* uni, size_t keep) {
  QStillPipe& p = *uni->stills;
  for (;;) {
    QStillPipe::Job* job = p.work.Front(p.work.InFlight() > keep);
    if (job == nullptr) return;
    try {
      WriteStill_(*job);
    } catch (...) {
      for (int32_t i = job->index + 1; i <= p.lastIndex; ++i) ::unlink(SeqName(uni->seq, i).c_str());
      uni->seq.files = job->index - 1;
      uni->curFrame = uni->seq.files;
      uni->stills.reset();
      throw;
    }
    p.work.PopFront();
  }
}

// Hands a picture to the pipe's workers. What one thread does before coding
// is done here, on the caller's thread: the checks and depth of ImgSave, the
// old file deleted and the new one made (empty until its bytes come), so a
// picture or file the writer refuses fails at once. It is then saved as one
// thread saves it, once the pictures before it are written: the same
// error, files and progress.
void QueueStill_(QUni* uni, QStillPipe& p, const std::string& name, Qimg* img) {
  QStillPipe::Job job;
  bool queued = false;
  ProtectedKeep([&] {
    if (!ImgHasPixels(img)) return;
    QffInitData prepared;
    FFInit(uni->id, &prepared, img, 1);
    struct Done {
      QffInitData* d;
      ~Done() { FFDone(d); }
    } done{&prepared};
    job.index = uni->seq.files + 1;
    job.name = name;
    job.img = *prepared.img;
    const size_t size = size_t(job.img.pixSize);
    if (!p.pool || p.poolSize != size) {
      p.pool = std::make_shared<BufferPool>(size, p.depth + 1);
      p.poolSize = size;
    }
    job.pixels = p.pool->Take();
    if (job.pixels == nullptr) return;
    std::memcpy(job.pixels.get(), ImgPixels(prepared.img), size);
    job.img.pixPtr = job.pixels.get();
    job.img.hostPix = 1;
    FDelete(name);
    int32_t handle = UNDEF;
    FOpen(handle, name, FM_WRITE | FM_CREATE);
    FClose(handle);
    queued = true;
  });
  if (!queued) {
    ErrClear();
    UniFlush(uni);
    return ImgSave(name, img, uni->id);
  }
  p.lastIndex = job.index;
  p.work.Submit(std::move(job));
  WriteCoded_(uni, p.depth);
}

}  // namespace

void UniFlush(QUni* uni) {
  if (CheckPtr(uni)->stills) WriteCoded_(uni, 0);
  uni->stills.reset();
}

void UniCreate(QUni* uni, const std::string& name) {
  PathScope path("ConForm.UniCreate");
  *CheckPtr(uni) = QUni{};
  uni->id = FFGetID(name, FF_TABLE_WRITE);
  uni->media.frames = 1;
  uni->kind = FFKind(uni->id, 1);
  uni->fileName = ShortString(name);
}

void SetExpectedFrames(QUni* uni, int32_t frames) {
  CheckPtr(uni)->media.frames = frames;
  uni->kind = FFKind(uni->id, frames);
}

void SetFrameRate(QUni* uni, double rate) {
  CheckPtr(uni)->frameRate = rate;
  uni->media.frameRate = rate;
}

void SetInterleave(QUni* uni, int32_t frames) { CheckPtr(uni)->interleave = frames; }

void AddCustomInfo(QUni* uni, const std::string& key, const std::string& text) {
  if (CheckPtr(uni)->customCount >= kUniMaxCustomInfo) return;
  QUniCustomInfo& entry = uni->custom[uni->customCount++];
  entry.key = key.substr(0, 4);
  entry.text = ShortString(text);
}

void SetSaveSettings(QUni* uni, const QffSave& settings) {
  CheckPtr(uni)->settings = settings;
  uni->id = settings.id;
}

// An output whose folder is missing or cannot be written to fails with the
// system's reason before any format's writer tries (and names it in its
// own terms).
void CheckCreatable_(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  struct stat st;
  int reason = 0;
  if (::stat(folder.c_str(), &st) != 0)
    reason = errno;
  else if (!S_ISDIR(st.st_mode))
    reason = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)
    reason = errno;
  else if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    reason = EISDIR;
  if (reason != 0)
    ErrRaiseText(ERR_TEXT, MAX_CODE, "Cannot create file: " + name + " (" + std::strerror(reason) + ")", kLoc + 20);
}

void UniCreateCheck_(QUni* uni) {
  Routine("ConForm.UniCreateCheck_", [&] {
    if (CheckPtr(uni)->setUp) return;
    CheckCreatable_(uni->fileName);
    uni->kind = FFKind(uni->id, uni->media.frames);
    const int32_t caps = FFGetCaps(uni->id, FF_TABLE_WRITE);
    uni->media.picturesReadable = caps != UNDEF && HasFlag(caps, FFC_PICTURES) ? kTrue : kFalse;
    uni->media.soundReadable = caps != UNDEF && HasFlag(caps, FFC_SOUND) ? kTrue : kFalse;
    if (uni->settings.useSettings) HandOverSettings_(uni->settings, uni->id);

    switch (uni->kind) {
      case KIND_STILL:
      case KIND_SEQUENCE: {
        QSeq seq;
        int32_t number = 0;
        const bool numbered = SeqSplit(uni->fileName, false, seq.prefix, seq.digits, number, seq.suffix);
        if (numbered || uni->media.frames > 1) {
          uni->kind = KIND_SEQUENCE;
          seq.first = numbered ? number : 0;
          if (!numbered) seq.digits = DecimalDigits(uni->media.frames);
          seq.files = 0;
          uni->seq = seq;
        } else {
          uni->kind = KIND_STILL;
        }
        break;
      }
      case KIND_MOVIE:
        MviCreate(&uni->mvi, uni->fileName, uni->frameRate, uni->interleave, uni->media.frames);
        // A module may write at a rate of its own (MPEG: the first standard
        // rate at or above the one asked for).
        if (const QffFormat* f = FFFormat(uni->mvi.id); f != nullptr && f->movie != nullptr &&
                                                         f->movie->writtenRate != nullptr) {
          if (const void* rec = *f->movie->slot(&uni->mvi)) SetFrameRate(uni, f->movie->writtenRate(rec));
        }
        for (int32_t i = 0; i < uni->customCount; ++i)
          MviSetAviCustomInfo(&uni->mvi, uni->custom[i].key, uni->custom[i].text);
        break;
      default:
        ErrRaise(16, 1, kLoc + 1);
        return;
    }
    uni->setUp = kTrue;
    ErrRaise(0, 0, kLoc);
  });
}

void UniImgSave(QUni* uni, Qimg* img) {
  Routine("ConForm.UniImgSave", [&] {
    CheckPtr(uni);
    CheckPtr(img);
    QffMedia& m = uni->media;
    if (!uni->geometryFixed) {
      m.width = img->resX;
      m.height = img->resY;
      m.bytesPP = img->bytesPP;
      m.bpp = img->bpp;
      // A movie keeps one depth for all its frames, the one its format
      // stores for the first picture's (32-bit pictures go into JEX at 24).
      const int32_t stored = FFStoreDepth(uni->id, img->bpp);
      if (FFKind(uni->id, uni->media.frames) == KIND_MOVIE && stored > 0 && stored != img->bpp) {
        m.bpp = stored;
        m.bytesPP = (stored + 7) / 8;
      }
      uni->geometryFixed = kTrue;
    }
    // A sound-only output takes no pictures: refused before it is created.
    const int32_t caps = FFGetCaps(uni->id, FF_TABLE_WRITE);
    if (caps != UNDEF && !HasFlag(caps, FFC_PICTURES))
      return ErrRaiseText(ERR_TEXT, MAX_CODE,
                          uni->fileName + " holds sound only (" + FFDescription(uni->id) + "): it takes no pictures.",
                          kLoc + 2);
    UniCreateCheck_(uni);
    Qimg temp1{}, temp2{};
    Qimg* out = FitToSink_(m, img, &temp1, &temp2);
    switch (uni->kind) {
      case KIND_STILL:
        ImgSave(uni->fileName, out, uni->id);
        uni->curFrame = 1;
        break;
      case KIND_SEQUENCE:
        if (uni->seq.files == 0) uni->fileName = ShortString(SeqName(uni->seq, 1));
        if (QStillPipe* p = StillPipe_(uni))
          QueueStill_(uni, *p, SeqName(uni->seq, uni->seq.files + 1), out);
        else
          ImgSave(SeqName(uni->seq, uni->seq.files + 1), out, uni->id);
        uni->seq.files++;
        uni->curFrame = uni->seq.files;
        break;
      case KIND_MOVIE:
        MviImgSave(&uni->mvi, out);
        uni->curFrame = MviCurFrame(uni->mvi);
        break;
      default:
        ErrRaise(16, 1, kLoc + 3);
        return;
    }
    ImgFree(&temp1);
    ImgFree(&temp2);
    uni->picTime = uni->curFrame > 1 && uni->frameRate > 0 ? (uni->curFrame - 1) / uni->frameRate : 0;
    ErrRaise(0, 0, kLoc);
  });
}

void UniSndSave(QUni* uni, Qsnd* snd) {
  Routine("ConForm.UniSndSave", [&] {
    CheckPtr(uni);
    CheckPtr(snd);
    QffMedia& m = uni->media;
    if (!uni->soundFixed) {
      const QWaveFormat& f = snd->format;
      m.pcmRate = f.samplesPerSec;
      m.pcmChannels = f.channels;
      m.pcmBits = f.bitsPerSample;
      m.pcmBlockAlign = int32_t(int64_t(f.samplesPerSec) * f.channels * ((f.bitsPerSample + 7) / 8));
      WaveFormatPCM(m.pcmFormat, int32_t(f.samplesPerSec), f.channels, f.bitsPerSample);
      uni->soundFixed = kTrue;
    }
    UniCreateCheck_(uni);
    if (!m.soundReadable) {
      ErrRaise(12, 5, kLoc + 4);
      return;
    }
    if (uni->kind != KIND_MOVIE) {
      ErrRaise(16, 1, kLoc + 5);
      return;
    }
    // Later sound in another format is brought to the first one's, so one
    // stream never mixes formats.
    Qsnd* out = snd;
    if (WaveFormatDiffers(snd->format, m.pcmFormat)) {
      SndConvert(*snd, uni->sndBuf, m.pcmFormat);
      out = &uni->sndBuf;
    }
    MviSndSave(&uni->mvi, out);
    uni->sndPos = MviSndPos(uni->mvi);
    uni->sndTime = m.pcmRate > 0 ? uni->sndPos / m.pcmRate : 0;
    ErrRaise(0, 0, kLoc);
  });
}

void MakeCompatibleRes(int32_t& width, int32_t& height) {
  auto round16 = [](int32_t v) {
    const int64_t r = (int64_t(v) + 15) / 16 * 16;
    return static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX / 16 * 16));
  };
  width = round16(width);
  height = round16(height);
}

}  // namespace zelo
