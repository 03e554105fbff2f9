// Unit ConForm, conversion engine: one conversion pass pulls video and audio
// source blocks through callbacks, reads them through the universal source,
// converts the frame rate, interleaves sound and writes through the sinks.
// Everything a conversion holds lives in its own state (QConState, made by
// ConNew), so the engine keeps nothing between conversions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "conversion/ffsave.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

// One source block, filled by a source callback (reset by the callback for
// each block). Fields in this order.
struct SourceRequest {
  void* data;          // zero-terminated file name (kind 1), QUniInfo* (kind 2), Qimg* (kind 3)
  int32_t kind;        // 1 file, 2 described source, 3 image; UNDEF or 0 nothing
  int32_t block;       // block number
  int32_t start;       // first frame (from 1) or sample frame (from 0); UNDEF: from startTime
  int32_t length;      // frames or sample frames; UNDEF: from lengthTime
  double startTime;    // seconds; UNDEF_REAL: not given
  double lengthTime;   // seconds; UNDEF_REAL: not given
  int32_t repeat;      // each source picture is written this many times (at least 1)
  double frameRate;    // of the source; UNDEF_REAL: the file's own
  int32_t direction;   // -1 backwards, anything else forwards
  int32_t maxFiles;    // of a numbered sequence
  BOOL allowMinus;     // a minus before sequence numbers counts
  BOOL finished;       // no more blocks
};

constexpr int32_t SRC_FILE = 1;
constexpr int32_t SRC_INFO = 2;
constexpr int32_t SRC_IMAGE = 3;

// What the processing callbacks get; a null result drops the picture or sound.
struct FilterRequest {
  int32_t frame;       // pictures passed so far
  Qimg* img;
  Qimg* scratchImg;
  Qsnd* snd;
  Qsnd* scratchSnd;
  Qimg* resultImg;
  Qsnd* resultSnd;
};

struct ConProgress {
  int32_t framesDone;
  double pictureSeconds;
  int32_t samplesDone;
  double soundSeconds;
};

struct QConReport {
  int32_t framesWritten = 0;
  int32_t samplesWritten = 0;
  std::string videoName;
  std::string audioName;
};

using ConSourceProc = std::function<void(SourceRequest* request)>;
using ConFuncProc = std::function<void(FilterRequest* request)>;
using ConProgressProc = std::function<void(const ConProgress& progress)>;
using ConErrorProc = std::function<void(const std::string& fileName, int32_t& answer)>;

// One conversion's engine state: its callbacks and options, its open
// sources and sinks, its buffers and counters, and its status.
struct QConState;
struct QConStateDelete {
  void operator()(QConState* s) const;
};
using QConStatePtr = std::unique_ptr<QConState, QConStateDelete>;
QConStatePtr ConNew();

// Engine status: 0 running, 1 stopped (outputs are deleted at the end),
// 2 aborted (outputs stay). Set from callbacks, or from another thread.
enum ConStatusCode : int32_t { CONV_RUNNING = 0, CONV_STOPPED = 1, CONV_ABORTED = 2 };
void ConSetStatus(QConState& s, int32_t value);
int32_t ConStatus(const QConState& s);

// The video source and function come as a pair, the audio ones likewise;
// an empty function is an absent callback.
void ConSetCallbacks(QConState& s, ConSourceProc videoSource, ConFuncProc videoFunc, ConSourceProc audioSource,
                     ConFuncProc audioFunc, ConProgressProc progress, ConErrorProc error);
void ConSetOptions(QConState& s, int32_t expectedFrames, double frameRate, BOOL keepDuration);
// Pictures read from files are wanted at width x height (the output's
// size): a JPEG is then decoded reduced in its inverse DCT where that keeps
// at least twice the size, and averaged over exact areas to it. 0, 0 (and after ConDone): pictures load whole.
void ConSetLoadSize(QConState& s, int32_t width, int32_t height);
// The process-wide switch a host turns on for ConSetLoadSize to be used by
// conversions (once on it stays on).
void ConEnableShrinkOnLoad(bool on);
bool ConShrinkOnLoad();
// Up to 16 entries; more are dropped.
void ConAddAviInfo(QConState& s, const std::string& key, const std::string& text);

// One pass. An empty name means no output of that kind.
void ConStart(QConState& s, const std::string& videoName, const std::string& audioName,
              const QffSave& settings, QConReport* report);
// The sound step; false when the conversion must stop.
bool ConSnd_(QConState& s);
// Zero-fills the state and sets its status to running.
void ConDone(QConState& s);
void ConCloseAll(QConState& s);

}  // namespace zelo
