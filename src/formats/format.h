// What a file format is, in one record: a format module (ff_*.cpp) defines
// one QffFormat and the registry (ffbasic.cpp) lists it; nothing else in the
// library names a format. The conversion layer and the exports reach every
// format only through these records: file information, still pictures, the
// movie handle, the save settings, their hand-over to the writer and the
// codec descriptions.
//
// Adding a format (tests/registry/ff_toy.cpp is a whole read-only one):
//   1. Write src/formats/ff_<name>.cpp: its routines in namespace zelo, and
//      at its end its rows and its record,
//        constexpr QffRow kXyzRow = {id, caps, ".xyz.xy", "XYZ", "Long name", "XYZ, Long name"};
//        extern const QffFormat kFormatXyz;
//        const QffFormat kFormatXyz = {.id = id, .read = &kXyzRow, .info = XyzInfo, .load = XyzLoad};
//      (designated members in the order below; the ones left out stay
//      null). A format without a write row is not written; one without
//      `movie` is a still format (one picture per file, a numbered series
//      of files read as a sequence).
//   2. In ffbasic.cpp add its name to the `extern const QffFormat` line and
//      one line to kReadable (and to kWritable for a writer); the order of a
//      list is the order of listings and of the extension search.
//   Helpers a module may need from outside its own file (an export that
//   names it, like the Bayer and TIFF helpers) are declared in
//   formats/module_services.h; no other folder includes a module's header
//   (a test, library.include_layers, checks it).
// Ids: 1 to 19 are the formats of the reference tables; new formats take
// the next free number from 20 (ids are stored in hosts' records: never
// reuse one).
//
// The members of QffFormat:
//   id             the format id hosts pass and get back.
//   read, write    the rows of the read and the write table: capabilities
//                  (FFC_* bits), extensions (".a.b", lower case), short
//                  and long names and the description. They may differ
//                  (the write row lists only the extensions written; MPEG
//                  audio is read through the MPEG video module's id).
//   storedDepth    the depth the writer stores for pictures of 8, 15, 16,
//                  24, 32 and other bits (0: sound only); writers only.
//   kind           how a file of the format is opened as a source.
//   info           fills the file-information record (QffInfo).
//   load, save     still pictures: the first picture of the file / the
//                  whole file from one picture (ImgLoad, ImgSave).
//   movie          a movie or sound module behind the movie handle (Qmvi);
//                  a module without a field of its own in Qmvi::mf keeps
//                  its record in mf.other.
//   keepsPicture   frames are decoded as changes to the picture before, so
//                  a conversion keeps that picture apart from the copy a
//                  video function may change.
//   options        the writer's options on the save settings (QffSave):
//                  what each setter stores, the in-effect values of a run
//                  and their hand-over to the module.
//   codecName      the codec text of the save settings.
//   codecCount, describeCodec
//                  the codecs a host may choose (ZeloCodecsInit,
//                  ZeloCodecsGetInfo).
//   frameRateFor, sampleRateFor
//                  rates the writer takes instead of the ones asked for.
//   codecsCounted  the codecs the last codecCount found (AVI: they depend on
//                  the picture).
//   storesAlpha    with the alpha switch, 32-bit pictures keep their alpha.
//   name, summary  the word hosts and the zelo program know the format by
//                  ("tga", "jpeg") and a line saying what it holds, for
//                  listings (ZeloGetFormats); null: the read row's short
//                  name in lower case and its long name.
//   newFileExt     the extension a new file of the format gets, the first
//                  one listed as selecting its writer (null: the first of
//                  the write row).
//   limitName      the format's name in a refusal of a picture too large
//                  for it (null: "this format").
//   writeLimit     the largest width and height its writer holds with the
//                  large-picture switch on.
//   codecForName   the codec an output's file name chooses (UNDEF: the one
//                  set stays), for a writer whose extensions mean a codec.
//   noWaveFormat   the file stores no WAVE format of its sound: the PCM it
//                  decodes to stands in its place (ZeloGetStoredSound).
//   stillCoder     a still writer whose coding touches nothing shared: it
//                  gives, on the caller's thread, a coder with the writer's
//                  settings of the moment, which may then run on any thread
//                  (the pictures of a numbered sequence are coded on
//                  workers). null: pictures are written through `save` only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/avicodec.h"
#include "formats/ffbasic.h"
#include "formats/ffinfo.h"
#include "foundation/types.h"
#include "zelo/zelo.h"

namespace zelo {

// --- save settings -----------------------------------------------------------------
// The output format's settings on a conversion record: what a host chose
// for each format with options, and the values in effect for a run.
struct QffSave {
  BOOL useSettings;        // the sink hands these settings to the format module
  BOOL hasSettings;        // the current format has options
  int32_t id;              // format id
  int32_t codec;           // in effect (filled when an output is prepared)
  int32_t quality;         // in effect
  int32_t dataRate;        // in effect
  int32_t keyFrameRate;    // in effect
  int32_t tgaCompression;  // 1 run-length, 0 off
  int32_t tifCompression;  // TIFF code: 1 none, 5 LZW, 7 JPEG, 32773 PackBits, 32946 Deflate
  int32_t sgiCompression;  // 1 run-length, 0 off
  int32_t rasCompression;  // 1 run-length, 0 off
  int32_t pnmEncoding;     // 0 binary, other ASCII
  int32_t jexCodec;        // 0 best, 1 fast
  int32_t pngLevel;        // 0..9
  int32_t mpgFormat;       // 1 MPEG-1, 2 MPEG-2
  QAviCodec avi;           // the AVI compressor settings
  int32_t jpgQuality;      // 0..100
  int32_t jexKeyFrameRate; // every n-th frame a key frame
  int32_t mpgDataRate;     // kilobits per second
  int32_t oggQuality;      // 0..100, UNDEF: the writer's default (taken only with the Ogg quality switch)
  int32_t mediaCodec;      // MP4, WebM, Matroska: 1-based index of the video codec, UNDEF the default
  int32_t mediaQuality;    // 0..100 (100 near lossless), UNDEF the encoder's default
  int32_t mediaDataRate;   // kilobytes per second, UNDEF by quality
  int32_t mediaKeyFrameRate;  // every n-th picture a key frame, UNDEF the encoder's default
};

// --- movie file handle ------------------------------------------------------------
// The format modules' own records (each module defines its own).
struct QGifFile;
struct QFlcFile;
struct QAviFile;
struct QJexFile;
struct QMpgFile;
struct QWavFile;
struct QOggFile;

// Zero-filled on open, create and close. Only the record of the handle's
// format id is allocated (a tracked block). The views point into that record
// so the handle always shows the module's live values; a null view reads 0.
struct Qmvi {
  int32_t id;
  struct {
    QGifFile* GIF;
    QFlcFile* FLC;
    QAviFile* AVI;
    QJexFile* JEX;
    QMpgFile* MPG;
    QWavFile* WAV;
    QOggFile* OGG;
    void* other;  // the record of a module without a field of its own
  } mf;
  const int32_t* frameCount;  // frames in the file (reading)
  const int32_t* curFrame;    // last frame loaded, or frames written
  const int32_t* sndPos;      // sample frames delivered or written
  const BOOL* writing;        // created for writing
  const BOOL* palChanged;     // the last picture loaded brought a new palette
};

// A movie or sound module: its record, the tags of that record, and the
// routines it provides (null where it has none).
struct QffMovieModule {
  int32_t recordSize = 0;
  void** (*slot)(Qmvi* mvi) = nullptr;  // the mf field that holds the record
  const char* openTag = nullptr;
  const char* createTag = nullptr;
  void (*open)(void* rec, const std::string& name) = nullptr;
  void (*imgLoad)(void* rec, Qimg* img, int32_t frame, int32_t flags) = nullptr;
  void (*sndLoad)(void* rec, Qsnd* snd, int32_t position, int32_t flags, int32_t count) = nullptr;
  void (*create)(void* rec, const std::string& name, double frameRate, int32_t interleave,
                 int32_t expectedFrames) = nullptr;
  void (*customInfo)(void* rec, const std::string& key, const std::string& text) = nullptr;
  void (*imgSave)(void* rec, Qimg* img) = nullptr;
  bool imgSaveRefused = false;  // a picture save is an error rather than nothing
  void (*sndSave)(void* rec, Qsnd* snd) = nullptr;
  void (*close)(void* rec) = nullptr;
  void (*views)(Qmvi* mvi, void* rec) = nullptr;
  // Seconds frame n stands when the frames carry their own times; 0 when
  // they come at the file's one rate (null: always so).
  double (*frameSeconds)(void* rec, int32_t frame) = nullptr;
  // The frame rate an open file is written at, when the module sets its own
  // (0: the one asked for).
  double (*writtenRate)(const void* rec) = nullptr;
};

// --- the format record ---------------------------------------------------------------
struct QffRow {
  int32_t id;
  int32_t caps;
  const char* exts;
  const char* shortName;
  const char* longName;
  const char* description;
};

// How a file is opened as a source: still formats give one picture per
// file (more files a numbered sequence), movie formats a movie handle, and
// GIF either (one frame a still, more a movie).
enum class QffKind : int32_t { Still, Movie, StillOrMovie };

// A writer's options on the save settings; null members: the format has no
// such option (the setter is ignored, nothing is handed over).

struct QffOptions {
  void (*setCodec)(QffSave* s, int32_t value) = nullptr;
  void (*setQuality)(QffSave* s, int32_t value) = nullptr;
  void (*setKeyFrameRate)(QffSave* s, int32_t value) = nullptr;
  void (*setDataRate)(QffSave* s, int32_t value) = nullptr;
  // Fills the in-effect values of a run; returns the depth the output will
  // store for pictures of `depth` (`stored`: the format's stored depth), or
  // UNDEF when it cannot take them.
  int32_t (*prepare)(QffSave* s, int32_t width, int32_t height, int32_t depth, int32_t stored) = nullptr;
  // Hands the in-effect values to the module; UNDEF leaves its current value.
  void (*handOver)(const QffSave& s) = nullptr;
  // The options are taken without being shown as the format's settings
  // (QffSave::hasSettings stays false).
  bool hidden = false;
};


// What a still coder made of a picture: the bytes of its file (on failure,
// those the writer would have put in the file before it stopped), the
// warnings raised on the way, and the error the writer would raise (ERR_TEXT:
// with the text).
struct QffCoded {
  std::vector<uint8_t> bytes;
  std::vector<std::string> warnings;
  bool ok = false;
  int32_t category = 0, code = 0;
  std::string text;
};

// Codes a picture prepared for the writer (FFInit) into a file's bytes as
// `save` would write them. Holds no shared state: it may run on any thread.
using QffStillCoder = std::function<void(const Qimg& img, QffCoded& out)>;

struct QffFormat {
  int32_t id = 0;
  const QffRow* read = nullptr;
  const QffRow* write = nullptr;
  int32_t storedDepth[6] = {};
  QffKind kind = QffKind::Still;
  void (*info)(const std::string& name, QffInfo* info) = nullptr;
  void (*load)(const std::string& name, Qimg* img) = nullptr;
  void (*save)(const std::string& name, Qimg* img) = nullptr;
  const QffMovieModule* movie = nullptr;
  bool keepsPicture = false;
  const QffOptions* options = nullptr;
  // The codec text of the save settings ("Uncompressed, full frames" when
  // null).
  std::string (*codecName)(const QffSave& s) = nullptr;
  // The codecs a host may choose for pictures of a size and depth (null:
  // none), and the description of codec `index` (1-based)
  // after the common defaults (codec index - 1, "Uncompressed, full
  // frames", the second "Run length encoded (RLE)").
  int32_t (*codecCount)(int32_t width, int32_t height, int32_t depth) = nullptr;
  void (*describeCodec)(ZeloCodecInfo* info, int32_t index) = nullptr;
  // The frame rate and the sample rate the writer takes for the ones asked
  // for (null: as asked; sound then goes in as 16-bit PCM).
  double (*frameRateFor)(double wanted) = nullptr;
  int32_t (*sampleRateFor)(int32_t wanted) = nullptr;
  // The codecs the last codecCount found, when they depend on the picture
  // (null: codecCount answers the same for any picture).
  int32_t (*codecsCounted)() = nullptr;
  // With the alpha switch the writer keeps the fourth byte of 32-bit
  // pictures (storing 32 bits).
  bool storesAlpha = false;
  // The format the file's content shows, whatever its extension says: a
  // format id, or 0 when the content is none the unit knows (asked before
  // the extension; null: the extension decides). Reads at most a few
  // hundred bytes.
  int32_t (*claims)(const std::string& name) = nullptr;
  const char* name = nullptr;
  const char* summary = nullptr;
  const char* newFileExt = nullptr;
  const char* limitName = nullptr;
  QffSizeLimit writeLimit = {kLargeMaxSide, kLargeMaxSide};
  int32_t (*codecForName)(const std::string& fileName) = nullptr;
  bool noWaveFormat = false;
  QffStillCoder (*stillCoder)() = nullptr;
};

// Helpers of describeCodec: a text field, and an adjustable range.
void SetCodecText(ZeloCodecInfo* info, const char* text);
void SetCodecRange(ZeloBool& adjustable, int32_t& def, int32_t& low, int32_t& high, bool isAdjustable,
                   int32_t defValue, int32_t lowValue, int32_t highValue);
#define ZELO_CODEC_RANGE(info, field) \
  info->field##Adjustable, info->field##Default, info->field##Min, info->field##Max

// The registered format of an id, or null.
const QffFormat* FFFormat(int32_t id);

// What listings say of a registered format: its name, its summary, the
// extensions a file name selects it by for reading (the lower-case ones of
// every read row with its id, in table order, blank-separated) and for
// writing (the extension a new file gets first), and the capability bits
// of its first read and write rows (0: not read / not written).
struct QffListing {
  int32_t id;
  std::string name;
  std::string summary;
  int32_t readCaps;
  int32_t writeCaps;
  std::string readExts;
  std::string writeExts;
};
// Every registered format that has a row of its own id in either table, by
// id.
std::vector<QffListing> FFListings();

}  // namespace zelo
