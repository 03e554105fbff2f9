// Unit FF_GIF: GIF files (87a and 89a), still and animated; a reader only.
//
// Every frame is delivered as the whole logical screen in 8 bits per pixel:
// the caller's image is the canvas the frames are composed on in turn, with
// each frame's window, interlacing, transparent colour and disposal method.
// A scan records the file position of every frame (that of its graphic
// control extension when one precedes the image descriptor, else that of the
// descriptor), so that frame n is reached with one seek when every frame
// covers the screen, or by composing again from frame 1 otherwise. The scan
// walks the block structure (introducer, label, sub-blocks) and is cached for
// the module by file name, size and age: reopening an unchanged file does not
// scan it again.
//
// The positions a handle uses are its own (a copy of the scan's): opening
// another file meanwhile never changes them.
//
// With the full reading switched on (GIFSetFull, the export
// ZeloEnableFullGIF) files are read as other decoders read them: a frame
// whose colours the canvas's 256 entries cannot hold beside those still
// shown turns the canvas into 24 bits (that frame and the ones after it come
// as 24-bit pictures, until the animation is composed again from frame 1); a
// GIF stream appended to the file (after the trailer, or where the next block
// should start) is read on as further frames with its own global colour
// table; a file without image data gives one frame of the screen in its
// background colour.
#pragma once

#include <cstdint>
#include <string>

#include "formats/module_services.h"
#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

constexpr int32_t kGifMaxFrames = 65536;
constexpr int32_t kGifPosBlockEntries = 256;  // positions per block of the module cache
constexpr int32_t kGifScanBufSize = 65536;
constexpr int32_t kGifLZWTableBytes = 20480;  // 4096 prefixes, suffixes and lengths
// Largest canvas or frame window decoded, in pixels.
constexpr int64_t kGifMaxPixels = int64_t(1) << 27;
// GIF streams of one file that are read (the first and those appended).
constexpr int32_t kGifMaxStreams = 64;

// A GIF stream of the file: its first frame and its global colour table.
struct QGifStream {
  int32_t firstFrame;
  int32_t tablePos;    // file position of the global colour table, -1 without
  int32_t tableBytes;
  int32_t bgIndex;     // -1 without a global colour table
};

// An open GIF file; valid when zero-filled (the movie interface allocates it
// so). The movie interface views frames, curFrame, palChanged and writing
// (always false).
struct QGifFile {
  int32_t resX, resY;   // logical screen
  int32_t bytesPP;      // always 1
  int32_t bpp;          // always 8
  int32_t frames;       // frames found
  int32_t curFrame;     // frames decoded so far (0 before the first)
  double frameRate;     // frames per second, 0 when the file gives no delays
  int32_t fileSize;
  int32_t bgIndex;      // background colour index, -1 without a global colour table
  int32_t prevLeft, prevTop, prevWidth, prevHeight;  // window of the last frame disposed by 2 or 3
  uint8_t* PrevImg;     // that window's content before the frame (disposal 3)
  int32_t disposal;     // disposal method of the last decoded frame
  BOOL palChanged;      // the last decoded frame's palette differs from the one before
  BOOL localPal;        // the last decoded frame used a local colour table
  BOOL partial;         // some frame after the first depends on the frames before it
  uint8_t globalPal[768];  // blue, green, red
  int32_t handle;       // file-layer handle
  BOOL fileOpen;        // handle is this record's open file
  int32_t* fpos;        // file position of each frame (frames entries)
  BOOL writing;         // always false: GIF files are only read
  // Full reading only:
  BOOL trueColour;      // the canvas is 24-bit
  uint8_t bgColour[3];  // the background of a 24-bit canvas (blue, green, red)
  BOOL empty;           // no image data: one frame of the background
  int32_t streams;      // GIF streams found (0 or 1 without appended ones)
  int32_t curStream;    // the stream whose colours globalPal and bgIndex hold
  QGifStream stream[kGifMaxStreams];
  int32_t damage;       // how the scan of all frames ended (kGifWhole ...)
  BOOL timed;           // the frames' delays differ: each stands for its own time
};

// The full reading of GIF files (off by default).
// GIFSetFull: formats/module_services.h.
bool GIFFull();

// How the scan of a file's frames ended.
constexpr int32_t kGifWhole = 0;         // at the trailer or the end of the file
constexpr int32_t kGifCut = 1;           // the file ends inside the last frame
constexpr int32_t kGifDamagedAfter = 2;  // bytes that start no block follow the last frame

// Opens the file and finds its frames: only the first when firstOnly is set,
// else all of them (through the module cache).
void GIFOpen(QGifFile* gf, const std::string& name, bool firstOnly);
// Decodes the next frame onto the canvas img.
void GIFLoadNext(QGifFile* gf, Qimg* img);
// Decodes frame n (1-based; 0 = the next one). flags bit 0: img still holds
// the canvas of the last frame decoded through this handle.
void GIFLoad(QGifFile* gf, Qimg* img, int32_t n, int32_t flags);
void GIFClose(QGifFile* gf);
// flags 0: the first frame only; otherwise every frame is counted.
void GIFInfo(const std::string& name, QffInfo* info, int32_t flags);
// The time frame n (1-based) of a fully scanned animation stands, in
// 1/100 s, when the file's delays differ (0 when they do not: the frames
// come at frameRate). A delay below 2 counts as 10, as browsers show it.
int32_t GIFFrameDelay(QGifFile* gf, int32_t n);
// The still-image reader: the first frame of the file.
void GIFImgLoad(const std::string& name, Qimg* img);

// GIFFreeFPosBlk_: formats/module_services.h.

// Internal steps, reachable for tests.
// Decodes GIF LZW data (minimum code size byte, sub-blocks, zero length)
// from data[0..size) into out, at most n pixels; returns the pixels written.
// The sub-blocks are joined in place. table: kGifLZWTableBytes. Raises
// (7, 3) for a code beyond the table or a minimum code size outside 1..11.
int64_t GIFDecodeLZW_(uint8_t* data, int64_t size, uint8_t* out, int64_t n, uint8_t* table);
// Places the rows of an interlaced frame (in stored order) at their places.
void GIFunInterlace_(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);

}  // namespace zelo
