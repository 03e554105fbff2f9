// The conversion engine: pulls video and audio source blocks through the
// callbacks, maps source frames onto the output frame rate, interleaves the
// sound at a fixed picture period and writes both through the output sinks.
#include "conversion/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "formats/module_services.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "image/geometry.h"
#include "image/imgbasic.h"
#include "sound/sndbasic.h"

namespace zelo {

namespace {

constexpr int32_t kLoc = 55000;  // raise sites of this file: kLoc + n

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool Given(double value) { return value != UNDEF_REAL; }

// Truncation towards zero into the int32 range.
int32_t TruncInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}

// One block of a source: what to read and how often to write it.
struct QConBlock {
  int32_t kind = 0;       // of the request
  int32_t srcKind = 0;    // of the opened source (still, sequence, movie)
  int32_t srcId = 0;
  int32_t start = 0;      // next frame (video) or sample frame (audio)
  int32_t length = 0;     // frames or sample frames left
  int32_t step = 1;
  int32_t repeat = 1;
  double increment = 1;   // output pictures per source picture
  // Frames that carry their own times (a GIF whose delays differ): each
  // picture stands for its own time instead of the increment, and `shown`
  // counts the seconds of the block played so far.
  bool timed = false;
  double shown = 0;
  double sampleRate = 0;  // audio
  bool unusable = false;
};

}  // namespace

// The fields ConDone zero-fills.
struct QConFields {
  double frameRate = 0;
  int32_t expectedFrames = 0;
  BOOL keepDuration = kFalse;
  int32_t loadWidth = 0, loadHeight = 0;  // ConSetLoadSize
  int32_t soundPeriod = 0;
  ConSourceProc videoSource, audioSource;
  ConFuncProc videoFunc, audioFunc;
  ConProgressProc progress;
  ConErrorProc error;
  bool audioFinished = false, needAudioBlock = false, silence = false;
  bool videoSourceOpen = false, audioSourceOpen = false;
  bool audioOutput = false, videoOutput = false;
  bool hasVideoSource = false, hasAudioSource = false;
  bool videoFinished = false, soundNow = false;
  SourceRequest audioRequest{}, videoRequest{};
  QUni videoSrc, audioSrc;  // the open sources
  QUni videoSinkRec, audioSinkRec;
  QUni* videoSink = nullptr;
  QUni* audioSink = nullptr;
  Qimg loaded{}, scratch{}, kept{};
  Qsnd snd{}, scratchSnd{};
  int32_t samplesDone = 0, samplesScheduled = 0;
  double soundSeconds = 0, pictureSeconds = 0;
  int32_t aviInfoCount = 0;
  QUniCustomInfo aviInfo[kUniMaxCustomInfo];

  // The run's own bookkeeping.
  QConBlock video, audio;
  Qimg* loadBuffer = nullptr;
  int32_t framesDone = 0, framesScheduled = 0;
  double accumulator = 0;
  int32_t funcFrame = 0;
  bool needVideoBlock = false, firstOutput = false;
  std::string videoName, audioName;  // as remembered for the report
  // Sound interleaving: pictures already covered by sound blocks, and the
  // fraction of a sample frame (and any shortfall) carried to the next block
  // so the sound written keeps the pictures' exact duration.
  int32_t soundPictures = 0;
  double soundCarry = 0;
  double carryRate = 0;
  // The first source failure no error callback answered: the run goes on
  // with the next block and ends with this error.
  int32_t failCategory = 0, failCode = 0;
  std::string failText;
  // The source of the current video block (and of the current audio
  // block) whose damage was put to the error callback: once per block,
  // however often its pictures or sound are loaded.
  std::string damageAsked, audioDamageAsked;
};

struct QConState : QConFields {
  // Set from the callbacks on the converting thread, or from another thread.
  std::atomic<int32_t> status{CONV_RUNNING};
};

void QConStateDelete::operator()(QConState* s) const { delete s; }

QConStatePtr ConNew() { return QConStatePtr(new QConState); }

void ConSetStatus(QConState& s, int32_t value) { s.status = value; }

int32_t ConStatus(const QConState& s) { return s.status; }

namespace {

// The error callback's answer for a failed load, with the error pending.
enum LoadOutcome { LOAD_OK, LOAD_RETRY, LOAD_END_BLOCK };

// What the host's answer means for the load: stop or abort the run (1, 2),
// end the block (4), load again (3), or go on.
LoadOutcome OutcomeOf_(QConState& S, int32_t answer) {
  switch (answer) {
    case 1:
    case 2:
      S.status = answer;
      return LOAD_END_BLOCK;
    case 4:
      return LOAD_END_BLOCK;
    case 3:
      return LOAD_RETRY;
    default:
      return S.status != CONV_RUNNING ? LOAD_END_BLOCK : LOAD_OK;
  }
}

LoadOutcome AskAfterFailure_(QConState& S, const std::string& fileName) {
  if (!S.error) {
    if (S.failCategory == 0) {
      S.failCategory = ErrCategory();
      S.failCode = ErrCode();
      S.failText = ErrText(S.failCategory, S.failCode);
    }
    ErrClear();
    return LOAD_END_BLOCK;
  }
  int32_t answer = 1;
  S.error(fileName, answer);
  if (answer != 3) ErrClear();
  return OutcomeOf_(S, answer);
}

// A picture or sound read from a damaged file: the error callback sees the
// damage (no error pending) and decides like for a failure; it goes on
// unless told otherwise.
LoadOutcome AskAfterDamage_(QConState& S, const std::string& fileName, std::string& asked) {
  if (!S.error || asked == fileName) return LOAD_OK;
  asked = fileName;
  int32_t answer = 0;
  S.error(fileName, answer);
  ErrClear();
  return OutcomeOf_(S, answer);
}

// Runs a load as a keeping call; on failure the error callback decides.
template <class Load>
bool LoadWithAnswers_(QConState& S, const std::string& fileName, std::string& damageAsked, Load load) {
  for (;;) {
    const int64_t damage = ErrDamageCount();
    ProtectedKeep(load);
    if (ErrNone() && ErrDamageCount() != damage) {
      const LoadOutcome outcome = AskAfterDamage_(S, fileName, damageAsked);
      if (outcome == LOAD_RETRY) continue;
      if (outcome == LOAD_END_BLOCK) return false;
    }
    if (ErrNone()) return S.status == CONV_RUNNING;
    const LoadOutcome outcome = AskAfterFailure_(S, fileName);
    if (outcome == LOAD_RETRY) continue;
    return outcome == LOAD_OK;
  }
}

// Describes a file or described source of a request; false when it cannot
// be described (UniInfo left its warning).
bool DescribeOnce_(const SourceRequest& r, QUniInfo* info) {
  if (r.data == nullptr) return false;
  if (r.kind == SRC_INFO) {
    *info = *static_cast<const QUniInfo*>(r.data);
    return true;
  }
  if (r.kind != SRC_FILE) return false;
  if (!UniInfo(static_cast<const char*>(r.data), info, r.maxFiles, r.allowMinus != 0)) return false;
  // A file no format could describe counts as not described, even when the
  // last format asked left no error.
  return info->kind == KIND_STILL || info->kind == KIND_SEQUENCE || info->kind == KIND_MOVIE;
}

// Describes the request's source; a file that cannot be described is a
// source that failed to load: its reason becomes the pending error and the
// error callback decides (false: the block ends).
bool DescribeSource_(QConState& S, const SourceRequest& r, QUniInfo* info) {
  for (;;) {
    ErrWarnClear();
    if (DescribeOnce_(r, info)) return true;
    if (r.kind != SRC_FILE || r.data == nullptr) return false;
    if (ErrWarnNone()) ErrWarn(ERR_FILE, errc::file::kNotFound, kLoc + 2);
    ErrSetPrimary(ErrWarnCategory(), ErrWarnCode());
    ErrSetPrimaryText(ErrWarnTextStored());
    const LoadOutcome outcome = AskAfterFailure_(S, static_cast<const char*>(r.data));
    if (outcome != LOAD_RETRY) {
      ErrClear();
      return false;
    }
  }
}

// --- video ------------------------------------------------------------------------

void EndVideoBlock_(QConState& S) {
  if (S.videoSourceOpen) {
    S.videoSourceOpen = false;
    UniClose(&S.videoSrc);
  }
  S.needVideoBlock = true;
  S.video.length = 0;
}

// Fetches video blocks until one is usable; false when the block ended at
// once (a source that cannot be described, a stop, or an unusable image).
bool FetchVideoBlock_(QConState& S) {
  QConBlock& b = S.video;
  do {
    S.needVideoBlock = false;
    S.damageAsked.clear();
    S.videoSource(&S.videoRequest);
    const SourceRequest& r = S.videoRequest;
    S.videoFinished = r.finished != 0 || S.status == CONV_ABORTED;
    if (S.status != CONV_RUNNING) return false;
    if (S.videoFinished) return false;

    b = QConBlock{};
    b.kind = r.kind;
    QUniInfo info;
    if (r.kind == SRC_IMAGE) {
      if (r.data == nullptr) return false;
      info.media.frames = 1;
      b.srcKind = KIND_STILL;
    } else {
      const int64_t damage = ErrDamageCount();
      if (!DescribeSource_(S, r, &info)) return false;
      UniOpen(&S.videoSrc, &info);
      S.videoSourceOpen = true;
      b.srcKind = info.kind;
      b.srcId = info.id;
      // A movie whose damage shows when it is described or opened (it ends
      // before its headers say) is put to the error callback at once.
      if (ErrDamageCount() != damage && AskAfterDamage_(S, info.fileName, S.damageAsked) != LOAD_OK) return false;
    }
    const double fileRate = info.media.frameRate;
    double srcRate = Given(r.frameRate) ? r.frameRate : fileRate;
    if (srcRate == 0) srcRate = S.frameRate;
    const int32_t frames = info.media.frames;

    int32_t start = r.start;
    if (start == UNDEF) start = Given(r.startTime) ? TruncInt(fileRate * r.startTime + 1) : 1;
    int32_t length = r.length;
    if (length == UNDEF) {
      if (r.kind == SRC_IMAGE)
        length = 1;
      else if (Given(r.lengthTime))
        length = TruncInt(fileRate * r.lengthTime);
      else
        length = frames;
    }

    b.unusable = frames < start || length == 0;
    if (!b.unusable) {
      start = std::max(1, std::min(start, frames));
      length = std::max(1, std::min(length, frames - start + 1));
      b.repeat = std::max(1, r.repeat);
      b.step = r.direction == -1 ? -1 : 1;
      if (b.step == -1) start = start + length - 1;
      const double sinkRate = S.videoSink ? S.videoSink->frameRate : S.frameRate;
      b.increment = srcRate != 0 ? sinkRate / srcRate : 1.0;
      // Frames with times of their own keep them, unless the host gave the
      // source a rate.
      b.timed = S.keepDuration && !Given(r.frameRate) && S.videoSourceOpen &&
                UniFrameSeconds(&S.videoSrc, start) > 0;
      S.framesScheduled += length;
      b.start = start;
      b.length = length;
    }

    // Formats that decode a frame as changes to the one before keep their
    // picture across frames while the video function may change the copy.
    const QffFormat* srcFormat = FFFormat(b.srcId);
    const bool incremental = srcFormat != nullptr && srcFormat->keepsPicture && b.srcKind == KIND_MOVIE;
    if (S.videoFunc && incremental) {
      S.loadBuffer = &S.kept;
    } else {
      S.loadBuffer = &S.loaded;
      ImgFree(&S.kept);
    }

    if (b.unusable && S.videoSourceOpen) {
      S.videoSourceOpen = false;
      UniClose(&S.videoSrc);
    }
  } while (!S.videoFinished && b.unusable && S.status == CONV_RUNNING && b.kind != SRC_IMAGE);
  return !S.videoFinished && !b.unusable && S.status == CONV_RUNNING;
}

// Writes one picture to the video sink as often as the frame-rate mapping
// asks; false when the run must stop.
bool WritePicture_(QConState& S, Qimg* pic) {
  auto writeOnce = [&]() {
    UniImgSave(S.videoSink, pic);
    if (S.firstOutput) S.videoName = S.videoSink->fileName;
    return ConSnd_(S);
  };
  QConBlock& b = S.video;
  const double seconds = b.timed ? UniFrameSeconds(&S.videoSrc, b.start) : 0;
  for (int32_t r = 0; r < b.repeat; ++r) {
    if (b.timed) {
      // The output's frames whose times fall within this picture's time
      // on screen show it (the first at least once).
      const double rate = S.videoSink ? S.videoSink->frameRate : S.frameRate;
      const auto upTo = [rate](double t) { return int64_t(std::ceil(t * rate - 1e-6)); };
      int64_t n = upTo(b.shown + seconds) - upTo(b.shown);
      b.shown += seconds;
      if (pic == nullptr) continue;
      if (S.firstOutput && n < 1) n = 1;
      for (int64_t i = 0; i < n; ++i)
        if (!writeOnce()) return false;
      S.firstOutput = false;
      continue;
    }
    S.accumulator += b.increment;
    if (pic == nullptr) continue;
    if (S.keepDuration) {
      if (S.firstOutput && std::trunc(S.accumulator) < 1) S.accumulator = 1.0;
      const int32_t n = TruncInt(S.accumulator);
      for (int32_t i = 0; i < n; ++i)
        if (!writeOnce()) return false;
      S.accumulator -= std::trunc(S.accumulator);
    } else if (!writeOnce()) {
      return false;
    }
    S.firstOutput = false;
  }
  return true;
}

// Loads, processes and writes the block's next picture; false when the
// block ends.
// A picture the decoder already reduced is averaged over exact areas to the
// size asked for (steps of resampling mixed with the reduction would show).
void ShrinkLoaded_(QConState& S, Qimg* img) {
  const int32_t w = S.loadWidth, h = S.loadHeight;
  if (img->resX >= S.videoSrc.media.width || img->bpp != 24 || w > img->resX || h > img->resY ||
      (w == img->resX && h == img->resY))
    return;
  Qimg shrunk{};
  try {
    ImgShrinkArea(img, &shrunk, w, h);
    ImgXchg(img, &shrunk);
  } catch (...) {
    ImgFree(&shrunk);
    throw;
  }
  ImgFree(&shrunk);
}

bool ProcessPicture_(QConState& S) {
  QConBlock& b = S.video;
  Qimg* image = b.kind == SRC_IMAGE ? static_cast<Qimg*>(S.videoRequest.data) : S.loadBuffer;
  if (b.kind != SRC_IMAGE) {
    const bool ok = LoadWithAnswers_(S, S.videoSrc.fileName, S.damageAsked, [&] {
      if (S.loadWidth <= 0) return UniImgLoad(&S.videoSrc, S.loadBuffer, b.start, 2);
      // Reduced to no less than twice the size (the scope keeps 1.5 times
      // what it is given): the last step then averages 2 x 2 pixels or more;
      // at 1.5 it lost up to 4 dB against the whole picture on photographs.
      const JPGShrinkScope shrink(int32_t((4 * int64_t(S.loadWidth) + 2) / 3),
                                  int32_t((4 * int64_t(S.loadHeight) + 2) / 3));
      UniImgLoad(&S.videoSrc, S.loadBuffer, b.start, 2);
      ShrinkLoaded_(S, S.loadBuffer);
    });
    if (!ok) return false;
  }

  Qimg* pic = image;
  if (S.videoFunc) {
    if (image != &S.loaded) ImgCopy(image, &S.loaded);
    FilterRequest f{S.funcFrame, &S.loaded, &S.scratch, nullptr, nullptr, &S.loaded, nullptr};
    S.videoFunc(&f);
    S.funcFrame++;
    if (S.status != CONV_RUNNING) return false;
    pic = f.resultImg;
  }
  // A picture that never loaded (a failure passed over) is not written.
  if (pic != nullptr && !ImgHasPixels(pic)) pic = nullptr;
  if (S.videoOutput && !WritePicture_(S, pic)) return false;

  b.start += b.step;
  b.length--;
  S.framesDone++;
  return b.length > 0;
}

// --- sound ------------------------------------------------------------------------

void EndAudioBlock_(QConState& S) {
  if (S.audioSourceOpen) {
    S.audioSourceOpen = false;
    UniClose(&S.audioSrc);
  }
}

// Describes and opens the audio request's source; false when it cannot be
// described.
bool OpenAudioBlock_(QConState& S) {
  QConBlock& b = S.audio;
  const SourceRequest& r = S.audioRequest;
  b = QConBlock{};
  b.kind = r.kind;
  S.silence = (r.kind != SRC_FILE && r.kind != SRC_INFO && r.kind != SRC_IMAGE) || r.data == nullptr;
  if (S.silence) {
    // Silence has no description: the request's own numbers count.
    b.sampleRate = 8000;
    b.start = r.start == UNDEF ? 0 : r.start;
    b.length = r.length == UNDEF ? 0 : r.length;
    return true;
  }
  double rate = 0;
  int32_t samples = 0;
  if (r.kind == SRC_IMAGE) {
    // An in-memory sound.
    const Qsnd* snd = static_cast<const Qsnd*>(r.data);
    rate = snd->format.samplesPerSec;
    samples = snd->samples;
  } else {
    QUniInfo info;
    S.audioDamageAsked.clear();
    const int64_t damage = ErrDamageCount();
    if (!DescribeSource_(S, r, &info)) return false;
    UniOpen(&S.audioSrc, &info);
    S.audioSourceOpen = true;
    if (ErrDamageCount() != damage && AskAfterDamage_(S, info.fileName, S.audioDamageAsked) != LOAD_OK) {
      EndAudioBlock_(S);
      return false;
    }
    rate = info.media.pcmRate > 0 ? info.media.pcmRate : info.media.pcmFormat.samplesPerSec;
    samples = info.media.sampleFrames;
  }
  b.sampleRate = rate;
  int32_t start = r.start;
  if (start == UNDEF) start = Given(r.startTime) ? TruncInt(rate * r.startTime) : 0;
  int32_t length = r.length;
  if (length == UNDEF) {
    if (r.kind == SRC_IMAGE)
      length = samples;
    else if (Given(r.lengthTime))
      length = TruncInt(rate * r.lengthTime);
    else
      length = samples;
  }
  b.unusable = samples <= start || length == 0;
  if (!b.unusable) {
    start = std::max(0, std::min(start, samples));
    length = std::max(0, std::min(length, samples - start));
    S.samplesDone = S.samplesScheduled;
    S.samplesScheduled += length;
  }
  b.start = start;
  b.length = length;
  if (b.unusable) EndAudioBlock_(S);
  return true;
}

// Sample frames of the next interleaved block: the period's exact share,
// with the fraction (and any shortfall of a short block) carried over.
int32_t InterleavedSamples_(QConState& S, double rate) {
  if (S.frameRate <= 0) return TruncInt(rate);
  if (rate != S.carryRate) {
    S.carryRate = rate;
    S.soundCarry = 0;
  }
  const double due = S.soundPeriod * rate / S.frameRate + S.soundCarry;
  const int32_t n = TruncInt(due);
  S.soundCarry = due - n;
  return n;
}

// Copies n sample frames from an in-memory sound into the sound block.
void CopySound_(QConState& S, const Qsnd* src, int32_t start, int32_t n) {
  const int32_t align = std::max<int32_t>(1, src->format.blockAlign);
  const int64_t bytes = int64_t(n) * align;
  if (src->SndData == nullptr || (int64_t(start) + n) * align > src->allocated ||
      int64_t(start) + n > src->samples || bytes > INT32_MAX)
    ThrowFault("ConForm.ConSnd_: sound block out of range");
  _sndalloc_(S.snd, int32_t(bytes), kLoc + 1, "ConForm.ConSnd_.snd");
  MoveBytes(bytes, S.snd.SndData, src->SndData + int64_t(start) * align);
  S.snd.samples = n;
  S.snd.format = src->format;
}

}  // namespace

bool ConSnd_(QConState& S) {
  PathScope path("ConForm.ConSnd_");
  if (S.audioFinished) return true;
  const Clock::time_point t0 = Clock::now();
  auto leave = [&](bool result) {
    S.soundSeconds += SecondsSince(t0);
    return result;
  };
  auto endBlock = [&]() {
    if (!S.silence) EndAudioBlock_(S);
    S.needAudioBlock = true;
    S.audio.length = 0;
    return leave(S.status == CONV_RUNNING);
  };
  QConBlock& b = S.audio;

  if (S.needAudioBlock) {
    do {
      S.needAudioBlock = false;
      S.audioSource(&S.audioRequest);
      S.audioFinished = S.audioRequest.finished != 0 || S.status == CONV_ABORTED;
      if (S.status != CONV_RUNNING) return leave(false);
      if (S.audioFinished) break;
      if (!OpenAudioBlock_(S)) {
        S.needAudioBlock = true;
        b.length = 0;
        return leave(true);
      }
    } while (!S.audioFinished && b.unusable && !S.silence && S.status == CONV_RUNNING &&
             b.kind != SRC_IMAGE);
  }

  // A block is due when the video sink has written a further period of
  // pictures since the last one (a picture written no time, as when frames
  // are dropped, brings none).
  S.soundNow = false;
  if (S.videoOutput && S.videoSink) S.soundNow = S.videoSink->curFrame - S.soundPictures >= S.soundPeriod;
  if (S.audioFinished || (!S.soundNow && !S.videoFinished)) return leave(true);

  int32_t wanted = TruncInt(b.sampleRate);
  if (!S.videoFinished) {
    wanted = InterleavedSamples_(S, b.sampleRate);
    S.soundPictures += S.soundPeriod;
  }
  // An unusable in-memory sound ends its block without being read.
  const int32_t n = b.unusable && !S.silence ? 0 : std::max(0, std::min(wanted, b.length));
  if (!S.videoFinished) S.soundCarry += wanted - n;
  if (n == 0) {
    // A share below one sample frame waits for the next period; a block with
    // nothing left (silence without a length), or a rate below one sample
    // frame a second after the video, ends instead of looping for ever.
    if (b.length > 0 && !S.videoFinished && !b.unusable) return leave(true);
    return endBlock();
  }
  S.samplesDone += n;

  const SourceRequest& r = S.audioRequest;
  const bool ok = LoadWithAnswers_(S, S.audioSrc.fileName, S.audioDamageAsked, [&] {
    if (S.silence) {
      QWaveFormat format{};
      WaveFormatPCM(format, 8000, 1, 8);
      SndMakeSilence(S.snd, n, format);
    } else if (b.kind == SRC_IMAGE) {
      CopySound_(S, static_cast<const Qsnd*>(r.data), b.start, n);
    } else {
      UniSndLoad(&S.audioSrc, &S.snd, b.start, MVI_SEQUENTIAL, n);
    }
  });
  if (!ok) return endBlock();

  Qsnd* sound = &S.snd;
  if (S.audioFunc) {
    FilterRequest f{S.funcFrame, nullptr, nullptr, &S.snd, &S.scratchSnd, nullptr, &S.snd};
    S.audioFunc(&f);
    if (S.status != CONV_RUNNING) return endBlock();
    sound = f.resultSnd;
  }
  if (S.audioOutput && S.audioSink && sound != nullptr && sound->samples > 0)
    UniSndSave(S.audioSink, sound);
  b.start += n;
  b.length -= n;
  if (b.length > 0) return leave(true);
  return endBlock();
}

void ConSetCallbacks(QConState& S, ConSourceProc videoSource, ConFuncProc videoFunc, ConSourceProc audioSource,
                     ConFuncProc audioFunc, ConProgressProc progress, ConErrorProc error) {
  S.videoSource = std::move(videoSource);
  S.videoFunc = std::move(videoFunc);
  S.audioSource = std::move(audioSource);
  S.audioFunc = std::move(audioFunc);
  S.progress = std::move(progress);
  S.error = std::move(error);
}

void ConSetOptions(QConState& S, int32_t expectedFrames, double frameRate, BOOL keepDuration) {
  S.expectedFrames = expectedFrames;
  S.frameRate = frameRate;
  S.keepDuration = keepDuration;
}

void ConSetLoadSize(QConState& S, int32_t width, int32_t height) {
  const bool sized = width > 0 && height > 0;
  S.loadWidth = sized ? width : 0;
  S.loadHeight = sized ? height : 0;
}

namespace {
std::atomic<bool> g_shrinkOnLoad{false};
}  // namespace

void ConEnableShrinkOnLoad(bool on) { g_shrinkOnLoad = on; }
bool ConShrinkOnLoad() { return g_shrinkOnLoad; }

void ConAddAviInfo(QConState& S, const std::string& key, const std::string& text) {
  if (S.aviInfoCount >= kUniMaxCustomInfo) return;
  S.aviInfo[S.aviInfoCount++] = QUniCustomInfo{key.substr(0, 4), ShortString(text)};
}

void ConCloseAll(QConState& S) {
  PathScope path("ConForm.ConCloseAll");
  if (S.videoSourceOpen) {
    S.videoSourceOpen = false;
    UniClose(&S.videoSrc);
  }
  if (S.audioSourceOpen) {
    S.audioSourceOpen = false;
    UniClose(&S.audioSrc);
  }
  // A sink that was only named closes harmlessly; the shared sink once.
  QUni* video = S.videoSink;
  QUni* audio = S.audioSink;
  S.videoSink = nullptr;
  S.audioSink = nullptr;
  if (video) UniClose(video);
  if (audio && audio != video) UniClose(audio);
  ImgFree(&S.loaded);
  ImgFree(&S.scratch);
  ImgFree(&S.kept);
  SndFree(S.snd);
  SndFree(S.scratchSnd);
}

void ConDone(QConState& S) {
  PathScope path("ConForm.ConDone");
  static_cast<QConFields&>(S) = QConFields{};
  S.status = CONV_RUNNING;
}

namespace {

// What an output wrote before it is closed: enough to report it and to
// delete it.
struct QConOutput {
  bool exists = false;
  bool empty = true;
  QSeq seq;            // the files of a sequence output
  bool sequence = false;
};

QConOutput OutputOf_(const QUni* sink) {
  QConOutput o;
  if (sink == nullptr) return o;
  o.exists = true;
  o.empty = sink->curFrame == 0 && sink->sndPos == 0;
  o.sequence = sink->kind == KIND_SEQUENCE && sink->setUp;
  o.seq = sink->seq;
  return o;
}

void DeleteOutput_(const std::string& name, const QConOutput& o) {
  FDelete(name);
  // A sequence output is every file it wrote, not the name it was given.
  if (o.sequence)
    for (int32_t i = 1; i <= o.seq.files; ++i) FDelete(SeqName(o.seq, i));
}

// Closes sources and sinks, then deletes an output that received nothing,
// or every output when the run was stopped.
void CloseAndDeleteOutputs_(QConState& S, const std::string& videoName, const std::string& audioName, bool stopped) {
  const QConOutput video = OutputOf_(S.videoSink);
  const QConOutput audio = S.audioSink != S.videoSink ? OutputOf_(S.audioSink) : QConOutput{};
  ConCloseAll(S);
  if (video.exists && (video.empty || stopped)) DeleteOutput_(videoName, video);
  if (audio.exists && (audio.empty || stopped)) DeleteOutput_(audioName, audio);
}

// Main loop (until both sources are finished or the run is stopped).
void RunLoop_(QConState& S) {
  const Clock::time_point started = Clock::now();
  for (;;) {
    bool runEnds = false;
    if (!S.videoFinished) {
      bool blockGoesOn = true;
      if (S.needVideoBlock) blockGoesOn = FetchVideoBlock_(S);
      if (!S.videoFinished) {
        if (blockGoesOn) blockGoesOn = ProcessPicture_(S);
        if (!blockGoesOn) {
          EndVideoBlock_(S);
          runEnds = S.status != CONV_RUNNING;
        }
      } else if (S.status != CONV_RUNNING) {
        runEnds = true;
      }
    }
    if (runEnds) break;

    if (!S.soundNow && !ConSnd_(S)) break;
    S.soundNow = false;
    const bool done = (S.videoFinished && S.audioFinished) || S.status != CONV_RUNNING;
    if (done) break;
    if (S.progress) {
      const double elapsed = SecondsSince(started);
      S.pictureSeconds = elapsed - S.soundSeconds;
      S.progress(ConProgress{S.framesDone, S.pictureSeconds, S.samplesDone, S.soundSeconds});
      if (S.status != CONV_RUNNING) break;
    }
  }
}

}  // namespace

void ConStart(QConState& S, const std::string& videoName, const std::string& audioName,
              const QffSave& settings, QConReport* report) {
  Routine("ConForm.ConStart", [&] {
    CheckPtr(report);
    MonSetCleanup([&S, videoName, audioName] {
      // A run that fails leaves no output it wrote nothing into.
      CloseAndDeleteOutputs_(S, videoName, audioName, false);
      ConDone(S);
    });

    S.framesDone = S.framesScheduled = 0;
    S.samplesScheduled = S.samplesDone = 0;
    S.accumulator = 0;
    S.funcFrame = 0;
    S.soundPictures = 0;
    S.soundCarry = S.carryRate = 0;
    S.failCategory = S.failCode = 0;
    S.failText.clear();
    S.soundSeconds = S.pictureSeconds = 0;
    S.hasVideoSource = static_cast<bool>(S.videoSource);
    S.hasAudioSource = static_cast<bool>(S.audioSource);
    S.videoFinished = !S.hasVideoSource;
    S.audioFinished = !S.hasAudioSource;
    S.needVideoBlock = S.hasVideoSource;
    S.needAudioBlock = S.hasAudioSource;
    S.videoOutput = !videoName.empty();
    S.audioOutput = !audioName.empty();
    S.firstOutput = true;
    S.soundNow = false;
    S.videoSourceOpen = S.audioSourceOpen = false;
    S.videoRequest = SourceRequest{};
    S.audioRequest = SourceRequest{};
    S.videoName.clear();
    S.audioName.clear();

    S.frameRate = std::clamp(S.frameRate, 0.0, 2147483647.0);
    if (S.soundPeriod < 1) S.soundPeriod = std::max(1, TruncInt(S.frameRate));

    if (S.videoOutput) {
      S.videoSink = &S.videoSinkRec;
      UniCreate(S.videoSink, videoName);
      SetSaveSettings(S.videoSink, settings);
      SetExpectedFrames(S.videoSink, S.expectedFrames);
      SetFrameRate(S.videoSink, S.frameRate);
      for (int32_t i = 0; i < S.aviInfoCount; ++i)
        AddCustomInfo(S.videoSink, S.aviInfo[i].key, S.aviInfo[i].text);
      S.videoName = S.videoSink->fileName;
    }
    if (S.audioOutput) {
      if (audioName != videoName) {
        S.audioSink = &S.audioSinkRec;
        UniCreate(S.audioSink, audioName);
        S.audioName = S.audioSink->fileName;
        for (int32_t i = 0; i < S.aviInfoCount; ++i)
          AddCustomInfo(S.audioSink, S.aviInfo[i].key, S.aviInfo[i].text);
      } else {
        S.audioSink = S.videoSink;
        if (S.soundPeriod <= 0) S.soundPeriod = std::max(1, TruncInt(S.frameRate));
        SetInterleave(S.audioSink, S.soundPeriod);
      }
    }

    RunLoop_(S);
    // Pictures still being coded on workers are written before the run is
    // reported (a failure among them fails the run).
    if (S.videoSink) UniFlush(S.videoSink);

    *report = QConReport{};
    const QConOutput video = OutputOf_(S.videoSink);
    const QConOutput audio = S.audioSink != S.videoSink ? OutputOf_(S.audioSink) : QConOutput{};
    if (S.videoSink) {
      report->framesWritten = S.videoSink->curFrame;
      report->videoName = S.videoSink->curFrame > 0 ? S.videoName : S.videoSink->fileName;
    }
    if (S.audioSink) {
      report->samplesWritten = S.audioSink->sndPos;
      if (S.audioSink != S.videoSink) report->audioName = S.audioName;
    }
    if (video.exists && video.empty) report->videoName.clear();
    if (audio.exists && audio.empty) report->audioName.clear();

    CloseAndDeleteOutputs_(S, videoName, audioName, S.status == CONV_STOPPED);
    if (S.failCategory != 0 && (S.videoOutput || S.audioOutput)) {
      // A source failed and no one answered: the caller learns of it (a
      // pass without outputs leaves it to the pass that writes).
      return ErrRaiseAs(S.failCategory, S.failCode, S.failText, kLoc + 3);
    }
    ErrRaise(0, 0, kLoc);
  });
}

}  // namespace zelo
