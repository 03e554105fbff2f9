/*
 * Keeps the registry of file formats and answers lookups on it. The registry is a read table and a
 * write table of format records, and each table is extended by a media list while the media switch
 * is on. Count and At join each table's own list and its media list into one index range, and
 * every lookup goes through them, so flipping the switch changes results at once. Lookups work by
 * id, by extension, and, in the read table only, by a format's own claim on the file. The module
 * also holds the process-wide switches and small helpers for codec text, FourCC codes and
 * too-large errors.
 */
#include "formats/ffbasic.h"

#include "formats/format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "formats/ffinfo.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/threads.h"

namespace zelo {

// The formats: each module defines its own record (format.h says how).
extern const QffFormat kFormatTga, kFormatPcx, kFormatBmp, kFormatGif, kFormatFlc, kFormatAvi, kFormatJex,
    kFormatJpg, kFormatPng, kFormatTif, kFormatMpg, kFormatWav, kFormatSgi, kFormatRas, kFormatPnm, kFormatBay,
    kFormatXpm, kFormatMpa, kFormatOgg;
// Today's movie and sound files (ff_media.cpp), registered after the media switch.
extern const QffFormat kFormatMp4, kFormatMkv, kFormatWebm, kFormatTs, kFormatAsf, kFormatFlv, kFormatFlac,
    kFormatOpus, kFormatAac, kFormatWma, kFormatAiff, kFormatMp3, kFormatGifAnim;

namespace {

// The read table, in the order of listings and of the extension search.
const QffFormat* const kReadable[] = {
    &kFormatJex, &kFormatGif, &kFormatBmp, &kFormatFlc, &kFormatRas, &kFormatSgi, &kFormatPnm,
    &kFormatPcx, &kFormatPng, &kFormatAvi, &kFormatWav, &kFormatJpg, &kFormatTif, &kFormatMpg,
    &kFormatTga, &kFormatBay, &kFormatXpm, &kFormatMpa, &kFormatOgg,
};

// The write table, likewise.
const QffFormat* const kWritable[] = {
    &kFormatAvi, &kFormatBmp, &kFormatFlc, &kFormatJex, &kFormatJpg, &kFormatPng, &kFormatPcx,
    &kFormatTga, &kFormatMpg, &kFormatWav, &kFormatSgi, &kFormatRas, &kFormatPnm, &kFormatTif,
    &kFormatXpm, &kFormatMpa, &kFormatOgg,
};

// The media formats' rows, after the lists above once the media switch is on.
const QffFormat* const kMediaReadable[] = {
    &kFormatMp4, &kFormatMkv, &kFormatWebm, &kFormatTs,   &kFormatAsf, &kFormatFlv,
    &kFormatFlac, &kFormatOpus, &kFormatAac, &kFormatWma, &kFormatAiff,
};
// This list includes an animated-GIF writer that has no counterpart in the media read list.
const QffFormat* const kMediaWritable[] = {
    &kFormatGifAnim, &kFormatMp4, &kFormatWebm, &kFormatMkv, &kFormatMp3, &kFormatFlac,
};

// Read by Count, so turning it on adds the media rows to both tables and shifts nothing before
// them.
ModuleSetting<bool> g_media = false;
ModuleSetting<bool> g_lzw = false;
ModuleSetting<bool> g_mpeg2 = false;
ModuleSetting<bool> g_large = false;
ModuleSetting<bool> g_small = false;
ModuleSetting<bool> g_alpha = false;
ModuleSetting<bool> g_oggQuality = false;

// A record may lack a row for one table; Find and FFListings skip null rows.
const QffRow* RowOf(const QffFormat* f, int32_t table) { return table == FF_TABLE_WRITE ? f->write : f->read; }

// The formats of a table as it stands: its own list, then the media list
// when the switch is on.
int32_t Count(int32_t table) {
  // Counts with the lists as shown: the read table has 19 entries, or 30 with media on; the write
  // table has 17, or 23 with media on.
  const bool w = table == FF_TABLE_WRITE;
  return int32_t(w ? std::size(kWritable) : std::size(kReadable)) +
         (g_media ? int32_t(w ? std::size(kMediaWritable) : std::size(kMediaReadable)) : 0);
}
// There is no bounds check, so callers keep index below Count(table). With media on, read index 19
// gives kMediaReadable[0], the Mp4 record.
const QffFormat* At(int32_t table, int32_t index) {
  const bool w = table == FF_TABLE_WRITE;
  const int32_t own = int32_t(w ? std::size(kWritable) : std::size(kReadable));
  if (index < own) return w ? kWritable[index] : kReadable[index];
  return w ? kMediaWritable[index - own] : kMediaReadable[index - own];
}

// The first row of the table with that id.
const QffRow* Find(int32_t table, int32_t id) {
  // Table order decides the result: the first non-null row whose id matches wins.
  for (int32_t i = 0, n = Count(table); i < n; ++i)
    if (const QffRow* r = RowOf(At(table, i), table); r != nullptr && r->id == id) return r;
  return nullptr;
}

QffDesc ToDesc(const QffRow& r) {
  return QffDesc{r.id, r.caps, r.exts, r.shortName, r.longName, r.description};
}

// Lower-cased extension of the last path component with its dot, "" if none.
std::string Extension(const std::string& fileName) {
  // Only '/' separates path components. For example, "dir.v2/file" gives "", "a/B.TIF" gives
  // ".tif", and "x.tar.gz" gives ".gz".
  size_t slash = fileName.find_last_of('/');
  std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = base.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

// The text is cut to fit the description buffer and is always NUL-terminated.
void SetCodecText(ZeloCodecInfo* info, const char* text) {
  const size_t n = std::min(std::strlen(text), sizeof info->description - 1);
  std::memcpy(info->description, text, n);
  info->description[n] = '\0';
}

void SetCodecRange(ZeloBool& adjustable, int32_t& def, int32_t& low, int32_t& high, bool isAdjustable,
                   int32_t defValue, int32_t lowValue, int32_t highValue) {
  adjustable = isAdjustable ? ZELO_TRUE : ZELO_FALSE;
  def = defValue;
  low = lowValue;
  high = highValue;
}

// The read table is searched before the write table, so a format listed in both is returned as its
// read-table record.
const QffFormat* FFFormat(int32_t id) {
  for (int32_t table : {FF_TABLE_READ, FF_TABLE_WRITE})
    for (int32_t i = 0, n = Count(table); i < n; ++i)
      if (At(table, i)->id == id) return At(table, i);
  return nullptr;
}

namespace {

std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extensions of a row's list (".a.b") that select format `id` in that
// table, each once, blank-separated after `text`. An entry with capitals
// never matches (names are compared in lower case), nor one an earlier row
// claims.
void AddSelecting(std::string& text, const char* exts, int32_t table, int32_t id) {
  // The list is split at each dot, so every entry keeps its leading dot. For example,
  // ".jpg.jpeg.JPG" gives ".jpg", ".jpeg" and ".JPG". The capitalised entry is dropped, and so is
  // a lone ".".
  std::string list = exts;
  for (size_t at = 0; at < list.size();) {
    size_t next = list.find('.', at + 1);
    if (next == std::string::npos) next = list.size();
    const std::string ext = list.substr(at, next - at);
    at = next;
    // The entry is kept only if a name ending in it resolves back to this id. An extension that an
    // earlier row in the table also lists therefore selects that earlier format and is left out.
    if (ext.size() < 2 || ext != LowerText(ext) || FFGetID("x" + ext, table) != id) continue;
    // Blanks pad both sides, so ".jp" is not taken as already present inside ".jpg".
    if ((" " + text + " ").find(" " + ext + " ") != std::string::npos) continue;
    text += (text.empty() ? "" : " ") + ext;
  }
}

}  // namespace

// Returns one listing per id found in either table, in ascending id order. Caps come from the
// first matching row, and extensions are gathered from all matching rows. A writer's newFileExt is
// added before its row's extensions, so it is listed first.
std::vector<QffListing> FFListings() {
  std::vector<int32_t> ids;
  for (int32_t table : {FF_TABLE_READ, FF_TABLE_WRITE})
    for (int32_t i = 0, n = Count(table); i < n; ++i) ids.push_back(At(table, i)->id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<QffListing> listings;
  for (int32_t id : ids) {
    const QffFormat* f = FFFormat(id);
    QffListing l{id, {}, {}, 0, 0, {}, {}};
    for (int32_t i = 0, n = Count(FF_TABLE_READ); i < n; ++i)
      if (const QffFormat* r = At(FF_TABLE_READ, i); r->read != nullptr && r->read->id == id) {
        if (l.readCaps == 0) l.readCaps = r->read->caps;
        AddSelecting(l.readExts, r->read->exts, FF_TABLE_READ, id);
      }
    for (int32_t i = 0, n = Count(FF_TABLE_WRITE); i < n; ++i)
      if (const QffFormat* w = At(FF_TABLE_WRITE, i); w->write != nullptr && w->write->id == id) {
        if (l.writeCaps == 0) l.writeCaps = w->write->caps;
        if (w->newFileExt != nullptr) AddSelecting(l.writeExts, w->newFileExt, FF_TABLE_WRITE, id);
        AddSelecting(l.writeExts, w->write->exts, FF_TABLE_WRITE, id);
      }
    const QffRow* row = f->read != nullptr ? f->read : f->write;
    // The name falls back first to the record's name, then to the row's short name in lower case,
    // and finally to the id as digits.
    l.name = f->name != nullptr ? f->name : row != nullptr ? LowerText(row->shortName) : std::to_string(id);
    l.summary = f->summary != nullptr ? f->summary : row != nullptr ? row->longName : "";
    listings.push_back(std::move(l));
  }
  return listings;
}

int32_t FFTableSize(int32_t table) { return Count(table); }

QffDesc FFTableRow(int32_t table, int32_t index) {
  // Any index outside the table gives a description whose id is UNDEF.
  if (index < 0 || index >= FFTableSize(table)) return QffDesc{UNDEF, 0, {}, {}, {}, {}};
  return ToDesc(*RowOf(At(table, index), table));
}

QffDesc FFFindByExt(const std::string& fileName, int32_t table) {
  PathScope path("FFBasic.FFFindByExt");
  // Both sides end in a dot, so ".tif." matches ".tif.tiff." but ".ti." does not. A name without
  // an extension gives the key ".", and no search is made.
  std::string key = Extension(fileName) + ".";
  if (key != ".") {
    int32_t n = FFTableSize(table);
    for (int32_t i = 0; i < n; ++i) {
      const QffRow& r = *RowOf(At(table, i), table);
      if ((std::string(r.exts) + ".").find(key) != std::string::npos) return ToDesc(r);
    }
  }
  return QffDesc{UNDEF, 0, {}, {}, {}, {}};
}

// A content claim only counts when it returns an id above 0; otherwise the extension decides.
int32_t FFGetID(const std::string& fileName, int32_t table) {
  // A file whose content says what it is goes to that reader whatever its
  // extension (an Ogg file holding Opus, an MP4 movie named .avi).
  if (table == FF_TABLE_READ)
    for (int32_t i = 0, n = Count(table); i < n; ++i)
      if (const QffFormat* f = At(table, i); f->claims != nullptr)
        if (const int32_t id = f->claims(fileName); id > 0) return id;
  return FFFindByExt(fileName, table).id;
}

bool FFIsWritable(int32_t id) { return Find(FF_TABLE_WRITE, id) != nullptr; }

int32_t FFGetCaps(int32_t id, int32_t table) {
  const QffRow* r = Find(table, id);
  return r ? r->caps : UNDEF;
}

// Id 0 and unknown ids give KIND_NONE. A StillOrMovie format with 1 frame is a still and with 5
// frames a movie; other non-movie kinds with 5 frames are a sequence.
int32_t FFKind(int32_t id, int32_t frames) {
  const QffFormat* f = id == 0 ? nullptr : FFFormat(id);
  if (f == nullptr) return KIND_NONE;
  switch (f->kind) {
    case QffKind::Movie:
      return KIND_MOVIE;
    case QffKind::StillOrMovie:
      return frames < 2 ? KIND_STILL : KIND_MOVIE;
    default:
      return frames < 2 ? KIND_STILL : KIND_SEQUENCE;
  }
}

// Unlike FFFormat, the loop does not stop at the first match, so the last write-table record with
// this id is used. Depths other than 8, 15, 16, 24 and 32 fall into slot 5.
int32_t FFStoreDepth(int32_t id, int32_t depth) {
  const QffFormat* f = nullptr;
  for (int32_t i = 0, n = Count(FF_TABLE_WRITE); i < n; ++i)
    if (At(FF_TABLE_WRITE, i)->id == id) f = At(FF_TABLE_WRITE, i);
  if (f == nullptr) return UNDEF;
  // With the alpha switch the writers that keep alpha store the fourth byte
  // of 32 bits.
  if (depth == 32 && g_alpha && f->storesAlpha) return 32;
  switch (depth) {
    case 8:
      return f->storedDepth[0];
    case 15:
      return f->storedDepth[1];
    case 16:
      return f->storedDepth[2];
    case 24:
      return f->storedDepth[3];
    case 32:
      return f->storedDepth[4];
    default:
      return f->storedDepth[5];
  }
}

std::string FFDescription(int32_t id) {
  const QffRow* r = Find(FF_TABLE_READ, id);
  return r ? r->description : "";
}

// The first character goes into the lowest byte, the order RIFF chunk ids are stored in.
uint32_t MakeFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}

uint32_t MakeFourCC(const char* text) {
  // Text shorter than four characters is padded with blanks, so "fmt" becomes "fmt ". A null
  // pointer gives four blanks.
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && text != nullptr && text[i] != '\0'; ++i) c[i] = text[i];
  return MakeFourCC(c[0], c[1], c[2], c[3]);
}

std::string FourCCToStr(uint32_t code) {
  std::string s(4, ' ');
  // The inverse of MakeFourCC; zero bytes are kept as they are.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return s;
}

bool FFLargeEnabled() { return g_large; }
void FFSetLarge(bool on) { g_large = on; }
int32_t FFMaxSide() { return g_large ? kLargeMaxSide : kDefaultMaxSide; }
bool FFSmallEnabled() { return g_small; }
void FFSetSmall(bool on) { g_small = on; }
int32_t FFMinSide() { return g_small ? 1 : kDefaultMinSide; }

QffSizeLimit FFWriteLimit(int32_t id) {
  const QffFormat* f = FFFormat(id);
  // An unknown id gets the large limit on both sides.
  return f != nullptr ? f->writeLimit : QffSizeLimit{kLargeMaxSide, kLargeMaxSide};
}

std::string FFLimitName(int32_t id) {
  const QffFormat* f = FFFormat(id);
  return f != nullptr && f->limitName != nullptr ? f->limitName : "this format";
}

void FFRaiseTooLargeText(const std::string& format, int64_t width, int64_t height, const std::string& limit,
                     int32_t category, int32_t code, int32_t location) {
  // Without the large switch, only the coded error is raised. With it, a text error is raised that
  // adds the size and the limit, for example "... 4000 x 3000 is larger than XPM's limit of 65535
  // x 65535 pixels."
  if (!g_large) return ErrRaise(category, code, location);
  const std::string what = std::to_string(width) + " x " + std::to_string(height);
  ErrRaiseMsg(ERR_TEXT, ErrText(category, code) + " " + what + " is larger than " + format + "'s limit of " + limit + ".",
              location);
}

void FFRaiseTooLarge(const std::string& format, int64_t width, int64_t height, QffSizeLimit limit,
                     int32_t category, int32_t code, int32_t location) {
  FFRaiseTooLargeText(format, width, height,
                      std::to_string(limit.width) + " x " + std::to_string(limit.height) + " pixels", category, code,
                  location);
}

bool FFAlphaEnabled() { return g_alpha; }
void FFSetAlpha(bool on) { g_alpha = on; }

// Reads resX*resY pixels of 4 bytes each, back to back from pixPtr. The result is true on the
// first non-zero fourth byte and false for images that are not 32-bit or have no pixels.
bool ImgHasAlpha(const Qimg* img) {
  if (img == nullptr || img->bpp != 32 || img->pixPtr == nullptr) return false;
  const uint8_t* p = static_cast<const uint8_t*>(img->pixPtr);
  const int64_t n = int64_t(img->resX) * img->resY;
  for (int64_t i = 0; i < n; ++i)
    if (p[4 * i + 3] != 0) return true;
  return false;
}

bool FFLzwEnabled() { return g_lzw; }
void FFSetLzw(bool on) { g_lzw = on; }

bool FFMpeg2Enabled() { return g_mpeg2; }
void FFSetMpeg2(bool on) { g_mpeg2 = on; }

void TakeExtensible(QffMedia& m, const uint8_t* format, int32_t size) {
  m.storedSubFormat = m.storedValidBits = 0;
  // WAVE_FORMAT_EXTENSIBLE: 18 bytes, then valid bits (16), the channel
  // mask (32) and a GUID whose first two bytes are the format tag it names.
  constexpr int32_t kExtensibleSize = 18 + 22;
  // Requires at least 40 bytes, tag 0xFFFE and an extra size of at least 22. Otherwise both fields
  // stay 0.
  if (format == nullptr || size < kExtensibleSize || GetLE16(format) != 0xFFFE || GetLE16(format + 16) < 22) return;
  m.storedValidBits = GetLE16(format + 18);
  // Offset 24 is where the GUID starts (18 + 2 + 4), and its first two bytes are the format tag it
  // names.
  m.storedSubFormat = GetLE16(format + 24);
}
bool FFMediaEnabled() { return g_media; }
void FFSetMedia(bool on) { g_media = on; }

bool FFOggQualityEnabled() { return g_oggQuality; }
void FFSetOggQuality(bool on) { g_oggQuality = on; }

}  // namespace zelo
