// Unit FFBasic: the format tables (readable and writable formats with their
// extensions, capability bits and names), the depth each writer stores, and
// the preparation of an image for a writer.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

// Format ids.
enum : int32_t {
  FF_TGA = 1,
  FF_PCX = 2,
  FF_BMP = 3,
  FF_GIF = 4,
  FF_FLC = 5,
  FF_AVI = 6,
  FF_JEX = 7,
  FF_JPG = 8,
  FF_PNG = 9,
  FF_TIF = 10,
  FF_MPG = 11,
  FF_WAV = 12,
  FF_SGI = 13,
  FF_RAS = 14,
  FF_PNM = 15,
  FF_BAY = 16,
  FF_XPM = 17,
  FF_MPA = 18,
  FF_OGG = 19,
  // Beyond the reference tables: today's movie and sound files, registered
  // only after the media switch (FFSetMedia).
  FF_MP4 = 20,
  FF_MKV = 21,
  FF_WEBM = 22,
  FF_TS = 23,
  FF_ASF = 24,
  FF_FLV = 25,
  FF_FLAC = 26,
  FF_OPUS = 27,
  FF_AAC = 28,
  FF_WMA = 29,
  FF_AIFF = 30,
  FF_MP3 = 31,
  FF_GIFANIM = 32,
};

// Capability bits.
enum : int32_t {
  FFC_STILL = 0x01,
  FFC_FRAMES = 0x02,
  FFC_SOUNDONLY = 0x04,
  FFC_PICTURES = 0x08,
  FFC_SOUND = 0x10,
};

// Source and sink kinds.
enum : int32_t { KIND_NONE = 0, KIND_STILL = 1, KIND_SEQUENCE = 2, KIND_MOVIE = 3 };

constexpr int32_t FF_TABLE_READ = 1;
constexpr int32_t FF_TABLE_WRITE = 2;

struct QffDesc {
  int32_t id;
  int32_t caps;
  std::string exts;
  std::string shortName;
  std::string longName;
  std::string description;
};

// The rows of a table (for listing formats).
int32_t FFTableSize(int32_t table);
QffDesc FFTableRow(int32_t table, int32_t index);

QffDesc FFFindByExt(const std::string& fileName, int32_t table);
int32_t FFGetID(const std::string& fileName, int32_t table);
bool FFIsWritable(int32_t id);
int32_t FFGetCaps(int32_t id, int32_t table);
int32_t FFKind(int32_t id, int32_t frames);
int32_t FFStoreDepth(int32_t id, int32_t depth);
// The read table's description of the first row with that id ("" if none).
std::string FFDescription(int32_t id);

uint32_t MakeFourCC(char a, char b, char c, char d);
uint32_t MakeFourCC(const char* text);  // the first four characters (blank-padded)
std::string FourCCToStr(uint32_t code);

// Work record of FFInit: the image a writer must use, and the prepared copy
// when the caller's image had to be enlarged or converted.
struct QffInitData {
  Qimg* img;
  Qimg temp_img;
  BOOL tempInUse;
};

// Prepares an image for the writer of a format: sizes are raised to the next
// multiple of `multiple` (black fill) and the depth becomes the one the
// writer stores. Raises (14, 1) for an image without pixels, outside
// FFMinSide()..FFMaxSide() pixels on either side (or beyond the format's own limit,
// FFWriteLimit), or a format without a depth-table row.
void FFInit(int32_t id, QffInitData* work, Qimg* image, int32_t multiple);
void FFDone(QffInitData* work);

// The library-wide large-picture switch: off, pictures written through
// FFInit and the record's output size keep to 4096 x 4096; on, to what each
// format's file layout and coder hold (at most 65535 on a side, and what
// memory holds).
bool FFLargeEnabled();
void FFSetLarge(bool on);
constexpr int32_t kDefaultMaxSide = 4096;
constexpr int32_t kDefaultMinSide = 4;
// The library-wide small-picture switch: off, pictures written through
// FFInit, the record's output size and PNM pictures read keep to at least
// 4 x 4; on, a single pixel is a picture.
bool FFSmallEnabled();
void FFSetSmall(bool on);
// The smallest side a picture may have for the record and FFInit.
int32_t FFMinSide();
constexpr int32_t kLargeMaxSide = 65535;
// The largest side a picture may have for the record and FFInit.
int32_t FFMaxSide();
// The largest width and height the writer of a format holds in large mode.
struct QffSizeLimit {
  int32_t width;
  int32_t height;
};
QffSizeLimit FFWriteLimit(int32_t id);
// Refuses a picture that a format cannot hold with (category, code). With
// the large-picture switch on the message says so in words: the pair's text
// followed by "W x H is larger than FORMAT's limit of MW x MH pixels." (a
// text error, so that the detail reaches the host).
void FFRaiseTooLarge(const std::string& format, int64_t width, int64_t height, QffSizeLimit limit,
                     int32_t category, int32_t code, int32_t location);
// The same with the limit in words ("1 GiB a frame").
void FFRaiseTooLargeText(const std::string& format, int64_t width, int64_t height, const std::string& limit,
                     int32_t category, int32_t code, int32_t location);
// The short name a size refusal uses for a format id ("TIFF", "JPEG" ...).
std::string FFLimitName(int32_t id);

// The library-wide alpha switch: off, pictures are read and written as the
// formats' 8, 15, 16, 24 or 32-bit colour; on, PNG files with transparency
// load as 32-bit pictures whose fourth byte is the opacity, and the PNG and
// TIFF writers store a 32-bit picture with that fourth byte as alpha (a
// picture whose fourth bytes are all 0 carries none and is stored as colour
// alone, as the conversions write 0 there).
bool FFAlphaEnabled();
void FFSetAlpha(bool on);
// True when a 32-bit picture's fourth bytes are not all zero.
bool ImgHasAlpha(const Qimg* img);

// The library-wide LZW switch of the TIFF writer.
bool FFLzwEnabled();
void FFSetLzw(bool on);
// The library-wide MPEG-2 switch: MPEG output may then be written as MPEG-2.
bool FFMpeg2Enabled();
// ZeloSetQuality reaches the Ogg Vorbis writer (off by default).
bool FFOggQualityEnabled();
void FFSetOggQuality(bool on);
void FFSetMpeg2(bool on);
// The library-wide media switch: the formats from FF_MP4 on are in the
// tables (listed, found by extension and content, read and written) only
// while it is on.
bool FFMediaEnabled();
void FFSetMedia(bool on);

}  // namespace zelo
