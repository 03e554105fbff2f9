// Unit FF_FLC: FLIC animations (.flc, .fli), 8-bit palette movies.
//
// A file is a 128-byte header (little-endian) and frames: a 16-byte frame
// header (size, F1FA hex, chunk count, 8 reserved bytes) and chunks (size,
// type, data). Chunk types read: 4 and 11 (palette of 256 or 64 levels),
// 7 (word delta), 12 (line delta), 13 (black), 15 (byte run), 16 (literal).
//
// Written files: 320 x 200 pictures make an FLI (magic AF11, speed in
// 1/70 s, extension .fli), other sizes an FLC (AF12, speed in ms, .flc).
// The first frame holds the palette and a byte-run image, later frames line
// deltas to the previous one; close appends a ring frame leading back to
// the first picture (not counted in the header). A frame whose coding would
// exceed 95 % of its pixels is stored literally.
#pragma once

#include <cstdint>
#include <string>

#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

constexpr int32_t kFlcHeaderSize = 128;
constexpr int32_t kFlcFrameHeaderSize = 16;
constexpr int32_t kFlcChunkHeaderSize = 6;
constexpr uint16_t kFliMagic = 0xAF11;
constexpr uint16_t kFlcMagic = 0xAF12;
constexpr uint16_t kFlcFrameType = 0xF1FA;
constexpr int32_t kFlcMaxName = 4096;

enum : uint16_t {
  FLC_COLOR256 = 4,
  FLC_DELTA_FLC = 7,
  FLC_COLOR64 = 11,
  FLC_DELTA_FLI = 12,
  FLC_BLACK = 13,
  FLC_BYTE_RUN = 15,
  FLC_LITERAL = 16,
};

// One open file; valid when zero-filled (the movie interface allocates it
// so). The movie interface views frameCount, curFrame, sndPos (always 0),
// writing and palChanged.
struct QFlcFile {
  uint8_t header[kFlcHeaderSize];  // kept in memory, written back at close
  int32_t bytesPP;
  int32_t bpp;
  char outName[kFlcMaxName];       // writing: the name without its extension
  int32_t fh;
  BOOL fileOpen;
  int32_t curFrame;                // frames loaded or saved so far
  int32_t width;
  int32_t height;
  int64_t fileSize;                // reading
  Qimg FirstFrame;                 // writing: the first picture (for the ring frame)
  uint8_t* previmg;                // writing: the last picture's pixels
  BOOL fli;                        // the output is FLI
  BOOL writing;
  BOOL palChunk;                   // the last frame held a palette chunk
  BOOL started;                    // writing: the header is written
  BOOL palChanged;
  double frameRate;
  int32_t frameCount;              // the header's frame count
  int32_t sndPos;
};

void FLCOpen(QFlcFile* ff, const std::string& name);
// frame: 1-based, 0 = the next one; flags bit 0: the caller reads in sequence.
void FLCLoad(QFlcFile* ff, Qimg* img, int32_t frame, int32_t flags);
void FLCLoadNext(QFlcFile* ff, Qimg* img);
void FLCRewind(QFlcFile* ff);
void FLCCreate(QFlcFile* ff, const std::string& name, double frameRate);
void FLCSave(QFlcFile* ff, Qimg* img);
void FLCClose(QFlcFile* ff);
void FLCInfo(const std::string& name, QffInfo* info);

// Decoders of one chunk's data into 8-bit pixels (stride = width); false for
// data that would leave the picture or end inside a packet. A delta packet
// that runs past its line's end (some writers add a pixel there) is cut at
// the line's end and sets *clipped when given.
bool FLCDecodeChunk(uint16_t type, const uint8_t* data, int64_t size, uint8_t* pixels, int32_t width,
                    int32_t height, bool* clipped = nullptr);

}  // namespace zelo
