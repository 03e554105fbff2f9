// Movie and sound files of today's containers (MP4/MOV, Matroska/WebM,
// MPEG transport streams, ASF, FLV, FLAC, Ogg Opus, AAC, AIFF), read and
// written on libavformat/libavcodec.
//
// Reading. A file is recognised by its content. It is indexed once when it
// is opened (the packets' timestamps, positions and key flags, without
// decoding), so that any picture can be reached exactly: the decoder
// restarts at the key frame before it and decodes forward. Pictures come as
// 24-bit blue-green-red rows, converted by libavfilter exactly as the ffmpeg
// program converts them (the display matrix's rotation applied first).
// Frames are numbered in presentation order; a file whose timestamps are
// not evenly spaced is shown at a constant rate, each frame being the
// source picture on screen at its time. Sound comes as 16-bit interleaved
// PCM in WAVE channel order (the file's own speakers, or the usual ones
// of the channel count when it names none), with the encoder delay and
// padding the file declares removed; more than 8 channels are mixed down
// to 7.1.
//
// Writing. MP4 (H.264 + AAC, index at the front), WebM (VP9 + Opus),
// Matroska (FFV1 + FLAC, or any of the others), MP3 and FLAC files.
// Pictures arrive as 24-bit blue-green-red rows; codecs that store 4:2:0
// get even sizes by repeating the last column and row.
//
// Nothing here prints; failures come back as texts for the user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelo::av {

// What a media file holds, in the terms ffprobe reports them.
struct MediaInfo {
  std::string container;       // the demuxer's name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::string containerLong;   // e.g. "QuickTime / MOV"
  int64_t fileSize = 0;
  int64_t bitRate = 0;         // bits per second of the whole file, 0 when unknown
  double duration = 0;         // seconds, of the whole file

  // Pictures (the first video stream that is not a cover picture).
  bool hasVideo = false;
  bool videoReadable = false;  // a decoder takes them
  std::string videoCodec;      // ffprobe's codec_name, e.g. "h264"
  std::string videoCodecLong;  // e.g. "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"
  std::string pixelFormat;     // e.g. "yuv420p"
  int storedWidth = 0, storedHeight = 0;  // as coded
  int width = 0, height = 0;   // as shown: the rotation applied
  int rotation = 0;            // degrees clockwise the pictures are turned (0, 90, 180, 270)
  int videoBits = 0;           // bits per sample of the pictures
  int rateNum = 0, rateDen = 1;  // frames per second of the frames delivered
  int64_t frames = 0;          // frames delivered
  int64_t codedFrames = 0;     // pictures the stream holds
  bool variableRate = false;   // delivered at a constant rate by timestamps
  int64_t videoBitRate = 0;

  // Sound (the first audio stream).
  bool hasAudio = false;
  bool audioReadable = false;
  std::string audioCodec;      // e.g. "aac", "opus", "flac"
  std::string audioCodecLong;
  int sampleRate = 0;
  int channels = 0;            // as stored
  int outChannels = 0;         // as delivered (at most 8)
  uint64_t channelMask = 0;    // the speakers delivered, WAVE's bits (libavutil's AV_CH_*)
  int audioBits = 0;           // bits per sample as stored, 0 for lossy codecs
  int64_t samples = 0;         // sample frames delivered
  int64_t audioBitRate = 0;

  // Damage the index scan passed over (one text each).
  std::vector<std::string> warnings;

  double FrameRate() const { return rateDen > 0 ? double(rateNum) / rateDen : 0; }
};

// Why a file could not be opened.
enum class OpenFailure {
  kNone,
  kNoFile,        // missing or unreadable
  kNotMedia,      // not a file of these containers (a text file, an image ...)
  kDamaged,       // the container is broken (an MP4 without its index ...)
  kNoStreams,     // neither pictures nor sound
};

class MediaReader {
 public:
  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Opens and indexes the file. False with `failure` and a text saying why.
  bool Open(const std::string& name, OpenFailure& failure, std::string& error);
  const MediaInfo& Info() const;

  // Picture n (0 = the first frame delivered): 24-bit blue-green-red rows,
  // top row first, valid until the next call. Usually Info().width x
  // Info().height; a stream that changes its size mid-way gives its pictures
  // at their own size. False with a text when no picture can be decoded.
  struct Picture {
    const uint8_t* data = nullptr;
    int64_t stride = 0;
    int width = 0, height = 0;
  };
  bool ReadPicture(int64_t n, Picture& picture, std::string& error);

  // Up to `count` sample frames from `position` (0 = the first) as 16-bit
  // interleaved PCM of Info().outChannels channels; the number delivered
  // (fewer at the end), or -1 with a text when the sound cannot be decoded.
  int64_t ReadSound(int64_t position, int16_t* dst, int64_t count, std::string& error);

  // What was damaged and passed over since the last call (one text each).
  std::vector<std::string> TakeWarnings();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The channels of WAVE order for a channel count (1..8): mono, stereo,
// 3.0, quad, 5.0 and 5.1 with back speakers, 6.1, 7.1 (libavutil's masks).
uint64_t WaveChannelMask(int channels);

// The demuxers whose files the reader takes (libavformat's names).
bool IsMediaContainer(const std::string& demuxer);

// Describes a file without keeping it open (the index is kept for the next
// Open of the same unchanged file). False as Open.
bool ProbeMedia(const std::string& name, MediaInfo& info, OpenFailure& failure, std::string& error);

// --- writing ---------------------------------------------------------------

struct WriterSettings {
  std::string muxer;          // "mp4", "webm", "matroska", "mp3", "flac"
  std::string videoEncoder;   // "libx264", "libvpx-vp9", "ffv1" (empty: no pictures)
  std::string audioEncoder;   // "aac", "libopus", "flac", "libmp3lame" (empty: no sound)
  int quality = -1;           // 0..100 (100 near-lossless); -1: the encoder's default
  int64_t videoBitRate = 0;   // bits per second; 0: by quality
  int64_t audioBitRate = 0;   // bits per second; 0: the encoder's default
  int keyInterval = 0;        // frames between key frames; 0: the encoder's default
  int rateNum = 25, rateDen = 1;  // frames per second
  int interleave = 0;         // pictures between blocks of sound (0: one second's)
  int threads = 0;            // encoder threads; 0: as many as the machine has
};

// The rate as a fraction (29.97 -> 30000/1001).
void RateToFraction(double rate, int& num, int& den);

class MediaWriter {
 public:
  MediaWriter();
  ~MediaWriter();
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  // Prepares the output; the file is created when the first picture or
  // sound arrives (both streams must be known before the header is written).
  bool Create(const std::string& name, const WriterSettings& settings, std::string& error);
  // A 24-bit picture, top row first; every picture takes the first one's size.
  bool AddPicture(const uint8_t* bgr, int width, int height, int64_t stride, std::string& error);
  // 16-bit interleaved PCM (channels 1..8 in WAVE order).
  bool AddSound(const int16_t* pcm, int64_t frames, int rate, int channels, std::string& error);
  // Flushes the encoders and completes the file. False with a text when it
  // could not be completed.
  bool Finish(std::string& error);
  // Pictures and sample frames written so far.
  int64_t Pictures() const;
  int64_t SampleFrames() const;
  // True once the file exists on disk.
  bool Started() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelo::av
