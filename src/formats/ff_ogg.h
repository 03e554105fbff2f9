// Unit FF_OGG: Ogg Vorbis sound files (.ogg), read and written through the
// Vorbis library of the platform layer (platform/vorbis.h).
//
// Sound is delivered as 16-bit PCM at the first logical stream's rate and
// channel count; later streams of a chained file in another format are
// converted to it, each through one conversion for the whole stream. A read at another position decodes forward to it (from
// the start when it lies behind), so it starts exactly there. Written
// files hold one stream coded from 16-bit PCM in the format of the first
// sound saved.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "sound/sndbasic.h"
#include "zelo/zelo.h"
#include "foundation/threads.h"

namespace zelo {

constexpr int32_t kOggMaxName = 4096;

// One open file; valid when zero-filled (the movie interface allocates it
// so). The movie interface views frameCount and curFrame (always 0: no
// pictures), position, writing and palChanged (always false).
struct QOggFile {
  void* vf;               // reading: the decoder's state (tracked, 4096 bytes); writing: the encoder
  int32_t file;           // the file handle the decoder opened
  int32_t totalSamples;   // sample frames of the stream, in the delivered format
  int32_t position;       // reading: next sample frame; writing: frames written
  int32_t bitstream;      // the logical stream the last read came from
  BOOL writing;
  BOOL encoderCreated;    // the output file exists
  QWaveFormat pcmFormat;  // reading: 16-bit PCM of the first stream; writing: of the first sound
  char fileName[kOggMaxName];
  BOOL decoderOpen;
  uint8_t* carry;         // converted sound of a chained stream not yet delivered (tracked)
  int32_t carryBytes;
  int32_t frameCount;
  int32_t curFrame;
  BOOL palChanged;
  QWaveConv linkConv;     // the conversion of the chained link being read in another format
  int32_t linkConvOf;     // that link's number + 1; 0: no conversion open
  BOOL damageTold;        // reading: the damage of the file was reported
  int32_t quality;        // writing: 0..100, taken when the file was created
};

void OggOpen(QOggFile* of, const std::string& name);
void OggSeek(QOggFile* of, int32_t position);
// Delivers up to count sample frames from position on (flags bit 0: a
// position the file already stands at is served without seeking); fewer at
// the end of the stream.
void OggLoad(QOggFile* of, Qsnd* snd, int32_t position, int32_t flags, int32_t count);
// The writer's quality, 0..100 for the encoder's 0.0 .. 1.0 (default 40):
// set by the output writer and OggQuality, which takes UNDEF to leave it
// and returns the current value.
constexpr int32_t kOggDefaultQuality = 40;
extern ModuleSetting<int32_t> OggQualityValue;
int32_t OggQuality(int32_t value);

void OggCreate(QOggFile* of, const std::string& name);
void OggSave(QOggFile* of, Qsnd* snd);
void OggClose(QOggFile* of);
void OggInfo(const std::string& name, QffInfo* info);

}  // namespace zelo
