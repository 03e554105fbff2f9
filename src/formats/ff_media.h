// Unit FF_MEDIA: the movie and sound files of today's containers, read and
// written through the media service of the platform layer
// (platform/avmedia.h), and animated GIF written by formats/gif_write.h.
//
// Reading: pictures are delivered as 24-bit images numbered from 1 in the
// order they are shown (the display matrix's rotation applied; uneven
// timestamps shown at the file's rate); sound as 16-bit PCM in WAVE channel
// order, sample-exact after a seek. A file that is damaged but readable is
// read with a warning naming it; one that cannot be read is refused with
// the reason and its name.
//
// Writing: MP4, WebM, Matroska, MP3, FLAC or animated GIF, with the
// settings of `MediaSetSave`; pictures of any depth and sound of any PCM
// format.
//
// The unit's formats (the records at the end of ff_media.cpp) take the ids
// from FF_MP4 on and are registered only after the media switch.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

// The kinds of file the unit writes.
enum class MediaKind : int32_t { kMp4 = 1, kWebm, kMatroska, kMp3, kFlac, kGif };

// One open file; valid when zero-filled (the movie interface allocates it
// so). The movie interface views frameCount, curFrame, sndPos, writing and
// palChanged (always false).
struct QMediaFile {
  void* reader;        // the media service's reader (reading)
  void* writer;        // its writer, or the GIF writer (writing)
  int32_t kind;        // MediaKind written
  int32_t width, height;
  int32_t frameCount;  // reading: pictures delivered; writing: pictures written
  int32_t curFrame;    // last picture delivered (0 before the first)
  int32_t sndPos;      // reading: next sample frame; writing: sample frames written
  int32_t totalSamples;
  double frameRate;
  QWaveFormat pcmFormat;
  BOOL writing;
  BOOL palChanged;
};

// What the output's settings give the writer; UNDEF keeps a value.
// quality 0..100 (100 near lossless), data rate in bits per second, key
// frame interval in pictures, the video codec by the name `zelo codecs`
// lists ("" the kind's default), dithering 0..2 for GIF.
void MediaSetSave(int32_t quality, int32_t bitsPerSecond, int32_t keyInterval, int32_t dither);
void MediaSetCodec(const std::string& codec);

// The video codecs a kind of file can be written with ("" for none).
std::string MediaCodecs(MediaKind kind);

void MediaOpen(QMediaFile* mf, const std::string& name);
void MediaImgLoad(QMediaFile* mf, Qimg* img, int32_t n, int32_t flags);
void MediaSndLoad(QMediaFile* mf, Qsnd* snd, int32_t position, int32_t flags, int32_t count);
void MediaCreate(QMediaFile* mf, const std::string& name, double rate, MediaKind kind);
void MediaImgSave(QMediaFile* mf, Qimg* img);
void MediaSndSave(QMediaFile* mf, Qsnd* snd);
void MediaClose(QMediaFile* mf);
void MediaInfo(const std::string& name, QffInfo* info);

// True when the file is one the unit reads (by its content).
bool MediaTakes(const std::string& name);
// The format of the unit a file's first bytes show (its container: MP4 or
// M4A, Matroska or WebM, MPEG transport stream, ASF, FLV, FLAC, AIFF, Ogg
// holding Opus), 0 for any other. A name whose extension already selects a
// format of the same container keeps it (a .wma file stays WMA, a .mkv
// holding WebM stays Matroska).
int32_t MediaContentFormat(const std::string& name);

}  // namespace zelo
