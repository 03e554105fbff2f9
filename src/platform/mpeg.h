// MPEG services: the five codec components the MPEG unit drives (video
// decoder, audio decoder, video encoder, audio encoder, multiplexer), built
// on libavformat/libavcodec. Each component reports a failure by calling the
// text function installed with its TrevErrorFuncSet (which may throw) and
// returning 0; FFmpeg itself prints nothing.
//
// Handle areas are owned by the caller: each holds one pointer that the
// component sets on open/create and clears on close.
#pragma once

#include <cstdint>

namespace zelo::mpeg {

// The frame rates MPEG-1 and MPEG-2 video can carry, by frame-rate code (1
// to 8; 0 stands for none): what the decoder reports, the encoder writes
// and the MPEG module offers.
struct FrameRate {
  int32_t num, den;
  constexpr double Value() const { return double(num) / den; }
};
constexpr FrameRate kFrameRates[9] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                      {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

using ErrorFunc = void (*)(const char* text);
// Asks the caller for the 24-bit picture (top row first, blue-green-red) of
// frame n of the sequence being encoded; may throw when it has none. The
// context is the one given to CreateMPEG: the caller's record of that file.
using ImgPtrFunc = void (*)(void* context, int32_t n, void** pixels);

// Bounds of what the readers accept: pictures of at most kMaxSide pixels on a
// side and kMaxPixels in all, and an information scan of at most kMaxFrames
// pictures (a longer stream is read as that many).
constexpr int32_t kMaxSide = 8192;
constexpr int64_t kMaxPixels = int64_t(4096) * 4096;
constexpr int32_t kMaxFrames = 1 << 20;

// The size and a stamp of a file (its time, mixed with its first and last
// bytes, since a file rewritten within one tick of the clock keeps its
// time): what the decoders' information caches tell files apart by. False
// when it is no regular file that can be read.
bool FileStamp(const char* name, int64_t& size, int64_t& age);

// --- video decoder ------------------------------------------------------------------
namespace video {
void TrevErrorFuncSet(ErrorFunc f);
// Scans a file for MPEG-1/2 video: picture size, frames, frame-rate code
// (1..8), bit rate in bits per second, MPEG-2 and whether the file also
// carries MPEG audio. Non-zero when a video stream was found.
int32_t GetMPEGInfo(const char* name, int32_t* width, int32_t* height, int32_t* frames,
                    int32_t* rateCode, int32_t* bitRate, int32_t* mpeg2, int32_t* hasAudio);
// Frames the information scan could not decode whole (missing or broken
// data concealed): the first (from 1), how many, and whether the last frame
// is one of them (a file that ends inside its last picture). 0 without video.
int32_t GetMPEGDamage(const char* name, int32_t* firstDamaged, int32_t* damaged, int32_t* lastDamaged);
int32_t OpenMPEG(void* handleArea, const char* name, int32_t flags);
// Places the decoder so that the next GetMPEGFrame delivers frame n (1 is the first).
int32_t SeekMPEG(void* handleArea, int32_t n);
// Decodes the next frame into a 24-bit buffer of width x height pixels.
int32_t GetMPEGFrame(void* handleArea, void* pixels);
// The size and frame count of the stream an open reader decodes (what its
// pictures are delivered at, whatever an earlier look at the file said).
int32_t GetMPEGSize(void* handleArea, int32_t* width, int32_t* height, int32_t* frames);
void CloseMPEG(void* handleArea);
}  // namespace video

// --- audio decoder ------------------------------------------------------------------
namespace audio {
// Damage the information scan found (MPAInfo.damage).
constexpr int32_t kMpaCut = 1;      // the file ends inside its last frame
constexpr int32_t kMpaDamaged = 2;  // data between frames stepped over, or frames that failed to decode
// The information block, as the MPEG unit reads it (52 bytes).
struct MPAInfo {
  double rate;             // 0
  int32_t channels;        // 8
  int32_t bits;            // 12
  int32_t reserved16;      // 16
  int32_t samplesPerFrame; // 20
  int32_t damage;          // 24: kMpaCut, kMpaDamaged bits
  int32_t declaredSamples; // 28: sample frames the stream's header (Xing, Info) promises; 0 unknown
  int32_t version;         // 32: 0 MPEG-2 low sampling frequency, 1 MPEG-1
  int32_t layer;           // 36: 1..3
  int32_t totalSamples;    // 40: sample frames after the stream's own trimming
  int32_t frameCount;      // 44
  int32_t bitRate;         // 48: kilobits per second (low 22 bits)
};
static_assert(sizeof(MPAInfo) == 56 || sizeof(MPAInfo) == 52, "information block");

void TrevErrorFuncSet(ErrorFunc f);
int32_t GetMPAInfo(const char* name, MPAInfo* info);
int32_t OpenMPA(void* handleArea, const char* name);
// Delivers up to `wanted` sample frames of 16-bit interleaved PCM.
void GetMPAData(void* handleArea, void* dest, int32_t wanted, int32_t* delivered);
// Places the stream at the first sample of audio frame n.
void SeekMPA(void* handleArea, int32_t frame);
void CloseMPA(void* handleArea);
}  // namespace audio

// --- video encoder ------------------------------------------------------------------
namespace venc {
void TrevErrorFuncSet(ErrorFunc f);
void EncErrorFuncSet(ErrorFunc f);
// params: 1; 1 for MPEG-1, 0 for MPEG-2; width; height; frame-rate code.
// The encoder asks `pictures` (with `context`) for the frames it codes.
int32_t CreateMPEG(void** handle, const char* name, const int32_t params[5], int32_t bitsPerSecond,
                   ImgPtrFunc pictures, void* context);
void SetNumFramesMPEG(void* handle, int32_t frames);
int32_t PutMPEGFrame(void* handle);
int32_t CloseMPEGEnc(void* handle);
}  // namespace venc

// --- audio encoder ------------------------------------------------------------------
namespace aenc {
void TrevErrorFuncSet(ErrorFunc f);
// params: layer (2); sample rate; mode (0 stereo, 3 mono); 2; 0; kilobits per second.
int32_t MPACreate(void* handleArea, const char* name, const int32_t params[6]);
int32_t MPASave(void* handleArea, const void* samples, int32_t frames);
int32_t MPAClose(void* handleArea);
}  // namespace aenc

// --- multiplexer --------------------------------------------------------------------
namespace mplex {
void TrevErrorFuncSet(ErrorFunc f);
int32_t MPlexMPEG(const char* output, const char* video, const char* audio);
}  // namespace mplex

}  // namespace zelo::mpeg
