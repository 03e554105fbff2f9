// Unit FF_MPG: MPEG-1/MPEG-2 video and MPEG audio, read and written through
// the MPEG codec components of the platform layer (platform/mpeg.h).
//
// Reading: pictures are delivered as 24-bit images numbered from 1 in the
// order the decoder shows them; sound as 16-bit PCM, sample-exact after a
// seek. Writing: the first picture fixes the size (padded to multiples of
// 16) and starts the video stream, the first sound starts a layer II audio
// stream; with both, the two are joined into one program stream at close.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

constexpr int32_t kMpgMaxName = 256;  // string[255] and its terminator

// One picture held until the encoder has taken it.
struct QMpgSlot {
  int32_t frame;  // frame number, -1 when free
  Qimg img;
};

// One open file; valid when zero-filled (the movie interface allocates it
// so). The movie interface views frameCount, curFrame, sndPos, writing and
// palChanged (always false).
struct QMpgFile {
  void* decoder;            // handle area of the video decoder (must stay first)
  void* encoder;            // video encoder handle
  int32_t width, height, bytesPP, bpp;
  int32_t frameCount;       // reading: frames in the stream; writing: the expected count
  int32_t curFrame;         // reading: last frame decoded (0 before the first)
  double frameRate;
  int32_t frameRateCode;    // 1..8 (writing)
  int32_t version;          // 1 or 2
  int32_t dataRate;         // writing: bits per second, taken when the file is created
  BOOL videoReadable, audioReadable;
  BOOL writing;
  BOOL videoOpen, audioOpen, videoCreated, audioCreated;
  char outName[kMpgMaxName];
  char videoName[kMpgMaxName];
  char audioName[kMpgMaxName];
  void* audioDecoder;       // handle area of the audio decoder
  int32_t bytesPerFrame;    // bytes per sample frame
  int32_t samplesPerFrame;  // sample frames per MPEG audio frame
  int32_t audioFrames;
  int32_t curAudioFrame;
  void* audioEncoder;       // handle area of the audio encoder
  int32_t sndPos;           // reading: next sample frame; writing: sample frames written
  QWaveFormat pcmFormat;
  QMpgSlot slots[3];
  int32_t lastSlot;         // slot the encoder asked for last (3: none)
  int32_t slotsInUse;
  int32_t framesDeclared, framesEncoded, framesReceived;
  BOOL palChanged;
};

// The code of the first standard rate at or above `rate` (60 above 59.94).
int32_t MpgRateCode(double rate);
// The rate an MPEG output is written at for the one asked for: the first
// standard rate at or above it (60 above 59.94).
double MpgStandardRate(double wanted);
// The sample rate MPEG audio is written at for the one asked for: 32000,
// 44100 or 48000, the first at or above it.
int32_t MpgSampleRate(int32_t wanted);

// Writer settings (from the output's save settings): format 1 MPEG-1 or
// 2 MPEG-2 (used only with MPEG-2 switched on) and the data rate in bits
// per second (limited to 0..104857200). UNDEF keeps the current value.
// A file takes both when it is created.
void MpgSetSave(int32_t format, int32_t bitsPerSecond);
int32_t MpgDataRate();

void MpgOpen(QMpgFile* mf, const std::string& name, int32_t extra);
void MpgImgLoad(QMpgFile* mf, Qimg* img, int32_t n, int32_t flags);
void MpgSndLoad(QMpgFile* mf, Qsnd* snd, int32_t position, int32_t flags, int32_t count);
void MpgSndSeek(QMpgFile* mf, int32_t position);
// `rate` is replaced by the standard rate the file is written at.
void MpgCreate(QMpgFile* mf, const std::string& name, double& rate, int32_t expectedFrames);
void MpgImgSave(QMpgFile* mf, Qimg* img);
void MpgSndSave(QMpgFile* mf, Qsnd* snd);
void MpgClose(QMpgFile* mf);
void MpgInfo(const std::string& name, QffInfo* info);
void MpgMultiPlex(const std::string& output, const std::string& video, const std::string& audio, bool deleteInputs);
bool isMPEGCached(const std::string& name);
// The encoder's picture source: frame n of the file `file` is writing.
void GetImgPtr_(void* file, int32_t n, void** pixels);
void error_handler_(const char* text);

// The temporary file names: video "mpv-" and audio "mpa-" in the temporary
// folder, multiplex output "mplex-" in the folder of `output`.
std::string MpgTempName(const char* kind, const std::string& output);

}  // namespace zelo
