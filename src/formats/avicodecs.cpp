// Unit FF_AVI, video compressors: the list of installed codecs with their
// capabilities and settings, the current codec record that the next AVI
// output uses, the compression options built from it, and the names of
// video and audio compressions.
#include "formats/avicodecs.h"

#include <algorithm>
#include <cstring>

#include "formats/ff_avi.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "platform/acm.h"
#include "platform/vcm.h"

namespace zelo {
namespace {

using namespace vfw;

constexpr int32_t kLoc = 6100;  // raise sites of this file: kLoc + n
// The 256 slots hold at most 254 installed codecs, the uncompressed entry and the zero-filled
// terminator: 254 + 1 + 1 = 256.
constexpr int32_t kListSlots = 256;
constexpr int32_t kMaxInstalled = 254;

// Tracked pointers to list records. Entries 0 to g_num-1 are codecs and g_list[g_num] is the
// terminator once the list is built. g_built says AviCodecsInit completed since the last
// AviCodecsDone.
QAviCodec* g_list[kListSlots] = {};
int32_t g_num = 0;
bool g_built = false;

// g_current is the record the next AVI output uses and may share its state pointer with a list
// entry. g_uncompressed mirrors whether g_current's code is uncompressed. g_opts holds the options
// built from g_current and owns its lpParms block.
bool g_loaded = false;
QAviCodec g_current = {};
BOOL g_uncompressed = kFalse;
AVICOMPRESSOPTIONS g_opts = {};

// Headers are asked of codecs at 16 bits for a 15-bit picture; a codec's
// 16 is recorded as 15.
int32_t AskBits_(int32_t bits) { return bits == 15 ? 16 : bits; }
int32_t RecordBits_(int32_t bits) { return bits == 16 ? 15 : bits; }

// A list whose records were released by an unwinding frame (the blocks are
// tracked) is no longer built.
bool ListLive_() {
  if (!g_built) return false;
  // Checks g_num + 1 slots, so the terminator must be present and tracked as well; with g_num 3
  // that is slots 0 to 3.
  for (int32_t i = 0; i <= g_num && i < kListSlots; ++i)
    if (g_list[i] == nullptr || !MemIsTracked(&g_list[i])) return false;
  return true;
}

void EnsureLoaded_() {
  // Starts the unit lazily for callers that reach the current record before AviCodecsUnitInit ran.
  if (!g_loaded) AviCodecsUnitInit();
}

// Sends a message to an open codec whose answer is a value written to a
// pointer; false when the codec does not support it.
bool ICValue_(HIC hic, uint32_t msg, int32_t& value) {
  // value is left unchanged when the message fails.
  uint32_t v = 0;
  if (ICSendMessage(hic, msg, reinterpret_cast<uintptr_t>(&v), 0) != ICERR_OK) return false;
  value = int32_t(v);
  return true;
}

intptr_t ICOpenAndSendMessage_(uint32_t fourcc, uint32_t msg, uintptr_t p1, uintptr_t p2) {
  PathScope path("ff_avi.ICOpenAndSendMessage_");
  // Opens a query handle for a single message and closes it again. An open failure returns
  // ICERR_BADHANDLE, which callers comparing against ICERR_OK treat as unsupported.
  HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_QUERY);
  if (hic == nullptr) return ICERR_BADHANDLE;
  const intptr_t r = ICSendMessage(hic, msg, p1, p2);
  ICClose(hic);
  return r;
}

intptr_t ICGetState_(uint32_t fourcc, void* block, int32_t size) {
  PathScope path("ff_avi.ICGetState_");
  // A negative size is sent as 0. With a null block and size 0, the answer is the state size, as
  // AviMakeCmpsOptions_ uses it.
  return ICOpenAndSendMessage_(fourcc, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block),
                               uintptr_t(std::max(size, 0)));
}

intptr_t ICCompressGetFormat_(HIC hic, const uint8_t* in, uint8_t* out) {
  PathScope path("ff_avi.ICCompressGetFormat_");
  return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<uintptr_t>(in),
                       reinterpret_cast<uintptr_t>(out));
}

// The uncompressed entry: numbered after the installed codecs.
void AddUncompressed_() {
  // position is 1-based: with 5 installed codecs recorded, g_num is 5, this entry gets position 6
  // and g_num then becomes 6.
  QAviCodec*& r = g_list[g_num];
  _memalloc_(&r, int32_t(sizeof(QAviCodec)), kLoc + 1, MEM_BLOCK,
             "ff_avi.AviCodecsInit.aviCodecsRec[aviCodecsNum]");
  std::memset(r, 0, sizeof *r);
  r->position = g_num + 1;
  r->fourcc = MakeFourCC('D', 'I', 'B', ' ');
  AviCodecSetText(r->name, "Uncompressed");
  AviCodecSetText(r->description, "Full Frames, Uncompressed");
  r->keyFrameRate = 1;
  r->isEncoder = kTrue;
  g_num += 1;
}

// One installed codec into a new list record; false when it cannot be opened.
bool AddInstalled_(const ICINFO& found) {
  // On any failure nothing is allocated and g_num stays the same, so the next codec takes this
  // slot.
  HIC hic = ICOpen(found.fccType, found.fccHandler, ICMODE_QUERY);
  if (hic == nullptr) return false;
  ICINFO info = found;
  if (ICGetInfo(hic, &info, int32_t(sizeof info)) <= 0) {
    ICClose(hic);
    return false;
  }
  QAviCodec*& r = g_list[g_num];
  _memalloc_(&r, int32_t(sizeof(QAviCodec)), kLoc + 2, MEM_BLOCK,
             "ff_avi.AviCodecsInit.aviCodecsRec[aviCodecsNum]");
  std::memset(r, 0, sizeof *r);
  r->position = g_num + 1;
  r->fourcc = info.fccHandler;
  r->handle = 0;
  AviCodecSetText(r->name, std::string(info.szName, strnlen(info.szName, sizeof info.szName)));
  AviCodecSetText(r->description,
                  std::string(info.szDescription, strnlen(info.szDescription, sizeof info.szDescription)));
  // ICM_ABOUT and ICM_CONFIGURE sent with -1 are the Video for Windows query forms: they report
  // whether the box exists without showing it.
  r->hasAbout = ToBool(ICSendMessage(hic, ICM_ABOUT, uintptr_t(-1), 1) == ICERR_OK);
  r->hasConfig = ToBool(ICSendMessage(hic, ICM_CONFIGURE, uintptr_t(-1), 1) == ICERR_OK);
  r->supportsQuality = ToBool((info.dwFlags & VIDCF_QUALITY) != 0);
  r->supportsKeyFrames = ToBool((info.dwFlags & VIDCF_TEMPORAL) != 0);
  // Data-rate control counts as supported when the codec can crunch or can control quality.
  r->supportsDataRate = ToBool((info.dwFlags & VIDCF_CRUNCH) != 0 || r->supportsQuality);
  BOOL encoder = kFalse;
  AviCodecIsEncoder_(r->fourcc, encoder);
  r->isEncoder = encoder;
  int32_t v = 0;
  if (ICValue_(hic, ICM_GETDEFAULTKEYFRAMERATE, v)) r->keyFrameRate = v;
  // Codec quality runs from 0 to 10000 and the record keeps hundredths, e.g. 7500 becomes 75.
  // AviMakeCmpsOptions_ multiplies it back.
  if (ICValue_(hic, ICM_GETDEFAULTQUALITY, v)) r->quality = v / 100;
  // With a null block the answer is the state size, and sizes above 64 KiB are not taken. If the
  // state cannot be read, the block is freed and stateSize stays 0.
  const intptr_t size = ICSendMessage(hic, ICM_GETSTATE, 0, 0);
  if (size > 0 && size <= 65536) {
    _memalloc_(&r->state, int32_t(size), kLoc + 3, MEM_BLOCK, "ff_avi.AviCodecsInit.cLpParms");
    if (ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<uintptr_t>(r->state), uintptr_t(size)) == ICERR_OK) {
      r->stateSize = int32_t(size);
    } else {
      MemFree(&r->state);
    }
  }
  ICClose(hic);
  g_num += 1;
  return true;
}

}  // namespace

// --- the list -----------------------------------------------------------------

void AviCodecsInit() {
  PathScope path("ff_avi.AviCodecsInit");
  // Frees any previous list first, so a second call rebuilds the list.
  AviCodecsDone();
  ICINFO info{};
  // The enumeration index runs on even when a codec is skipped. Only recorded entries advance
  // g_num, and at most 254 are recorded.
  for (uint32_t i = 0; g_num < kMaxInstalled; ++i) {
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
    AddInstalled_(info);
  }
  AddUncompressed_();
  // A zero-filled record ends the list.
  _memalloc_(&g_list[g_num], int32_t(sizeof(QAviCodec)), kLoc + 4, MEM_BLOCK,
             "ff_avi.AviCodecsInit.aviCodecsRec[aviCodecsNum]");
  std::memset(g_list[g_num], 0, sizeof(QAviCodec));
  g_built = true;
}

void AviCodecsDone() {
  PathScope path("ff_avi.AviCodecsDone");
  for (int32_t i = 0; i < kListSlots; ++i) {
    QAviCodec*& r = g_list[i];
    // Stops at the first empty or untracked slot, which after a full build lies past the
    // terminator, so the terminator is freed too.
    if (r == nullptr || !MemIsTracked(&g_list[i])) break;
    // The current record shares its entry's state block: it must not keep it.
    if (r->state != nullptr && r->state == g_current.state) {
      g_current.state = nullptr;
      g_current.stateSize = 0;
    }
    if (r->stateSize > 0 || r->state != nullptr) MemFree(&r->state);
    MemFree(&r);
  }
  // Clears every slot so that ListLive_ and later builds see no stale pointers.
  std::memset(g_list, 0, sizeof g_list);
  g_built = false;
  g_num = 0;
}

int32_t AviCodecList(QAviCodec*** list, int32_t width, int32_t height, int32_t bits) {
  PathScope path("ff_avi.AviCodecList");
  // A list that was never built, or whose blocks were released, is rebuilt before use.
  if (!ListLive_()) AviCodecsInit();
  if (width > 0 && height > 0 && bits > 0) {
    // Compatibility needs both an output format the codec proposes for this picture and the
    // encoder probe from AddInstalled_. The uncompressed entry echoes the input format and is
    // marked as an encoder.
    for (int32_t i = 0; i < g_num; ++i) {
      QAviCodec* r = g_list[i];
      const BOOL ok = AviCodecCheck_(r->fourcc, width, height, r->outBits, r->outHeight,
                                     r->outWidth, bits);
      r->compatible = ToBool(ok != kFalse && r->isEncoder != kFalse);
    }
  }
  // The caller gets the global array itself. It ends with the zero-filled record at index g_num
  // and is freed by AviCodecsDone.
  if (list != nullptr) *list = g_list;
  return g_num;
}

int32_t AviCodecFind(uint32_t fourcc) {
  PathScope path("ff_avi.AviCodecFind");
  // Does not build the list, so before AviCodecsInit, or after its blocks were released, every
  // code gives -1. Codes match regardless of letter case.
  if (!ListLive_()) return -1;
  for (int32_t i = 0; i < g_num; ++i)
    if (FourCCLower(g_list[i]->fourcc) == FourCCLower(fourcc)) return i;
  return -1;
}

void AviCodecRecord(QAviCodec* record, uint32_t fourcc) {
  PathScope path("ff_avi.AviCodecRecord");
  CheckPtr(record);
  std::memset(record, 0, sizeof *record);
  const int32_t at = AviCodecFind(fourcc);
  // A list hit copies the entry whole, so the record shares the entry's state pointer. Otherwise
  // only the code is set, plus the codec's default key-frame rate and quality if the codec opens.
  if (at >= 0) {
    *record = *g_list[at];
  } else {
    record->fourcc = fourcc;
    HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_QUERY);
    if (hic != nullptr) {
      ICClose(hic);
      AviCodecKeyFrameRate(fourcc, record->keyFrameRate);
      AviCodecQuality(fourcc, record->quality);
    }
  }
  // outBits becomes the first of 24, 16 and 8 bits that the codec accepts at 320x240. If none is
  // accepted, a list copy keeps the entry's outBits and an unlisted code keeps 0, which AviSetVC_
  // later fills in.
  for (int32_t depth : {24, 16, 8}) {
    if (AviCodecCanEncodeEx_(fourcc, 320, 240, depth)) {
      record->outBits = depth;
      break;
    }
  }
}

// --- the current record ---------------------------------------------------------

void AviCodecsUnitInit() {
  // g_loaded is set before anything else so that the unit counts as started. The 'cvid' record
  // comes from the list only if the list is already built, otherwise from direct codec queries.
  g_loaded = true;
  AVIFileInit();
  AviCodecRecord(&g_current, MakeFourCC('c', 'v', 'i', 'd'));
  g_uncompressed = ToBool(IsUncompressedFourCC(g_current.fourcc));
}

void AviCodecsUnitDone() {
  if (!g_loaded) return;
  // The options' parameter block is freed before the list, and the options are zeroed so
  // AviCompressOptions returns an empty set.
  MemFree(&g_opts.lpParms);
  std::memset(&g_opts, 0, sizeof g_opts);
  AviCodecsDone();
  AVIFileExit();
  g_loaded = false;
}

void AviUseVC(const QAviCodec* record) {
  PathScope path("ff_avi.AviUseVC");
  CheckPtr(record);
  EnsureLoaded_();
  const int32_t at = AviCodecFind(record->fourcc);
  // A listed code takes the list entry, with its stored rates, quality and state, over the
  // caller's copy. An unlisted code is copied as given.
  g_current = at >= 0 ? *g_list[at] : *record;
  g_uncompressed = ToBool(IsUncompressedFourCC(g_current.fourcc));
}

void AviGetVC(QAviCodec* record) {
  PathScope path("ff_avi.AviGetVC");
  EnsureLoaded_();
  *CheckPtr(record) = g_current;
}

namespace {
// The list entry of a record's codec, or none.
QAviCodec* Entry_(const QAviCodec* record) {
  const int32_t at = AviCodecFind(record->fourcc);
  return at >= 0 ? g_list[at] : nullptr;
}
}  // namespace

void AviSetKeyFrameRate(QAviCodec* record, int32_t value) {
  PathScope path("ff_avi.AviSetKeyFrameRate");
  // The value goes to both the record and its list entry, so later copies of that codec from the
  // list carry it; the same holds for the two setters below.
  CheckPtr(record)->keyFrameRate = value;
  if (QAviCodec* e = Entry_(record)) e->keyFrameRate = value;
}

void AviSetQuality(QAviCodec* record, int32_t value) {
  PathScope path("ff_avi.AviSetQuality");
  CheckPtr(record)->quality = value;
  if (QAviCodec* e = Entry_(record)) e->quality = value;
}

void AviSetDataRate(QAviCodec* record, int32_t value) {
  PathScope path("ff_avi.AviSetDataRate");
  CheckPtr(record)->dataRate = value;
  if (QAviCodec* e = Entry_(record)) e->dataRate = value;
}

int32_t AviVCBpp() {
  EnsureLoaded_();
  return g_current.outBits;
}

const AVICOMPRESSOPTIONS* AviCompressOptions() {
  // A parameter block released by an unwinding frame is no longer there.
  if (g_opts.lpParms == nullptr) g_opts.cbParms = 0;
  return &g_opts;
}

void AviSetVC_(int32_t width, int32_t height, int32_t bits) {
  Routine("ff_avi.AviSetVC_", [&] {
    EnsureLoaded_();
    // Uncompressed output takes the picture depth as it is. A codec is first asked whether it
    // encodes this size at the query depth, e.g. a 15-bit picture is queried at 16 bits.
    if (g_uncompressed) {
      g_current.outBits = bits;
    } else {
      if (!AviCodecCanEncodeEx_(g_current.fourcc, width, height, AskBits_(bits)))
        return ErrRaise(ERR_AVI, errc::avi::kCannotInitCodec, kLoc + 10);
      // A record whose depth was never worked out (a list entry not yet
      // sized for a picture) takes what the codec proposes for this one.
      if (g_current.outBits <= 0) {
        int32_t b = 0, h = 0, w = 0;
        AviCodecCheck_(g_current.fourcc, width, height, b, h, w, bits);
        g_current.outBits = b > 0 ? b : 24;
      }
    }
    // A 16-bit depth is stored as 15, so an uncompressed 16-bit request ends with outBits 15. The
    // options are then rebuilt from the final record.
    g_current.outBits = RecordBits_(g_current.outBits);
    AviMakeCmpsOptions_();
    ErrRaise(ERR_AVI, 0, kLoc + 11);
  });
}

void AviSetVC(int32_t width, int32_t height, int32_t bits, BOOL dialogAllowed) {
  // Tries, in order: the current codec at the requested depth, the selection dialog if allowed,
  // the 'cvid' record at 24 bits, then uncompressed at the requested depth. Each later step
  // overwrites g_current and drops the earlier codec's settings. The error state of the last step
  // is raised again from this site.
  PathScope path("ff_avi.AviSetVC");
  EnsureLoaded_();
  MonKeepNext();
  AviSetVC_(width, height, bits);
  if (ErrNone()) return;
  if (dialogAllowed) {
    MonKeepNext();
    // A choice made in the dialog ends the search here.
    if (AviSelectVC(width, height, bits)) {
      ErrRaise(ERR_AVI, 0, kLoc + 20);
      return;
    }
  }
  AviCodecRecord(&g_current, MakeFourCC('c', 'v', 'i', 'd'));
  MonKeepNext();
  AviSetVC_(width, height, 24);
  if (!ErrNone()) {
    AviCodecRecord(&g_current, MakeFourCC('D', 'I', 'B', ' '));
    // The fallback is uncompressed whatever the flag said before.
    g_uncompressed = kTrue;
    MonKeepNext();
    AviSetVC_(width, height, bits);
  }
  ErrRaise(ErrCategory(), ErrCode(), kLoc + 21);
}

namespace {
AviSelectDialog g_selectDialog = nullptr;
}  // namespace

void AviSetSelectDialog(AviSelectDialog dialog) { g_selectDialog = dialog; }

BOOL AviSelectVC(int32_t width, int32_t height, int32_t bits) {
  // result stays false when no dialog is installed or when the dialog ends with an error pending.
  BOOL result = kFalse;
  Routine("ff_avi.AviSelectVC", [&] {
    if (g_selectDialog == nullptr) {
      // No compression dialog in this build: no choice is made.
      TraceText("AVI compression dialog not available: " + StrInt(width) + "x" + StrInt(height) + "x" +
                StrInt(bits));
      return ErrRaise(ERR_AVI, 0, kLoc + 30);
    }
    result = g_selectDialog(width, height, bits);
  });
  // A choice that ends with an error pending is no choice.
  if (!ErrNone()) result = kFalse;
  return result;
}

void AviMakeCmpsOptions_() {
  PathScope path("ff_avi.AviMakeCmpsOptions_");
  // The options are rebuilt from scratch each time; the old parameter block is freed before the
  // zeroing so it is not lost.
  MemFree(&g_opts.lpParms);
  std::memset(&g_opts, 0, sizeof g_opts);
  g_opts.fccType = streamtypeVIDEO;
  g_opts.fccHandler = g_current.fourcc;
  g_opts.dwKeyFrameEvery = uint32_t(g_current.keyFrameRate);
  // Converts back from the record's units: quality 75 becomes 7500, and a data rate of 150 becomes
  // 153600 bytes per second.
  g_opts.dwQuality = uint32_t(g_current.quality * 100);
  g_opts.dwBytesPerSecond = uint32_t(g_current.dataRate * 1024);
  g_opts.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
  // Uncompressed output carries no codec parameters. Otherwise the record's stored state is copied
  // into a block the options own, or else the state is read fresh from the codec. If that read
  // fails, cbParms stays 0.
  if (!g_uncompressed) {
    int32_t size = 0;
    if (g_current.state != nullptr && g_current.stateSize > 0) {
      size = g_current.stateSize;
      _memalloc_(&g_opts.lpParms, size, kLoc + 40, MEM_BLOCK, "ff_avi.AviMakeCmpsOptions_.lpParms");
      MoveBytes(size, g_opts.lpParms, g_current.state);
    } else {
      const intptr_t n = ICGetState_(g_current.fourcc, nullptr, 0);
      if (n > 0 && n <= 65536) {
        size = int32_t(n);
        _memalloc_(&g_opts.lpParms, size, kLoc + 41, MEM_BLOCK, "ff_avi.AviMakeCmpsOptions_.lpParms");
        if (ICGetState_(g_current.fourcc, g_opts.lpParms, size) != ICERR_OK) {
          MemFree(&g_opts.lpParms);
          size = 0;
        }
      }
    }
    g_opts.cbParms = uint32_t(size);
  }
  // The data-rate flag is added only for a nonzero rate and never for the 'MRLE' code.
  if (g_opts.dwBytesPerSecond > 0 && FourCCLower(g_current.fourcc) != FourCCLower(MakeFourCC("MRLE")))
    g_opts.dwFlags |= AVICOMPRESSF_DATARATE;
}

// --- codec queries ----------------------------------------------------------------

BOOL AviCodecCheck_(uint32_t fourcc, int32_t width, int32_t height, int32_t& outBits,
                    int32_t& outHeight, int32_t& outWidth, int32_t bits) {
  BOOL result = kFalse;
  Routine("ff_avi.AviCodecCheck_", [&] {
    // Uncompressed output echoes the input format unchanged.
    if (IsUncompressedFourCC(fourcc)) {
      outBits = bits;
      outHeight = height;
      outWidth = width;
      result = kTrue;
      return ErrRaise(ERR_AVI, 0, kLoc + 50);
    }
    uint8_t in[kBitmapInfoSize];
    FillBitmapInfo_(in, width, height, nullptr, AskBits_(bits));
    HIC hic = ICOpen(ICTYPE_VIDEO, fourcc, ICMODE_QUERY);
    if (hic == nullptr) MonFail();
    uint8_t* biOut = nullptr;
    MonSetCleanup([&hic] { ICClose(hic); });
    const intptr_t size = ICCompressGetFormat_(hic, in, nullptr);
    // The first call, with a null output, asks for the size of the output format. Sizes below an
    // info header or above 1 MiB are not read. The output parameters are written only for a
    // positive width, a nonzero height and a positive depth.
    if (size >= kInfoHeaderSize && size <= (1 << 20)) {
      _memalloc_(&biOut, int32_t(size), kLoc + 51, MEM_BLOCK, "ff_avi.AviCodecCheck_.biOut");
      if (ICCompressGetFormat_(hic, in, biOut) == ICERR_OK) {
        const BITMAPINFOHEADER h = GetInfoHeader(biOut);
        const int32_t b = RecordBits_(h.biBitCount);
        result = ToBool(h.biWidth > 0 && h.biHeight != 0 && b > 0);
        if (result) {
          outBits = b;
          // A negative (top-down) height is reported as its magnitude, e.g. -240 as 240.
          outHeight = h.biHeight < 0 ? -h.biHeight : h.biHeight;
          outWidth = h.biWidth;
        }
      }
      MemFree(&biOut);
    }
    MonSetCleanup(nullptr);
    ICClose(hic);
    ErrRaise(ERR_AVI, 0, kLoc + 52);
  });
  return result;
}

BOOL AviCodecCanEncode_(uint32_t fourcc, const uint8_t* header) {
  PathScope path("ff_avi.AviCodecCanEncode_");
  // Uncompressed output needs no codec and is always accepted.
  if (IsUncompressedFourCC(fourcc)) return kTrue;
  return ToBool(ICOpenAndSendMessage_(fourcc, ICM_COMPRESS_QUERY, reinterpret_cast<uintptr_t>(header), 0) ==
                ICERR_OK);
}

BOOL AviCodecCanEncodeEx_(uint32_t fourcc, int32_t width, int32_t height, int32_t bits) {
  PathScope path("ff_avi.AviCodecCanEncodeEx_");
  uint8_t header[kBitmapInfoSize];
  FillBitmapInfo_(header, width, height, nullptr, bits);
  return AviCodecCanEncode_(fourcc, header);
}

BOOL AviCodecIsEncoder_(uint32_t fourcc, BOOL& isEncoder) {
  PathScope path("ff_avi.AviCodecIsEncoder_");
  isEncoder = kFalse;
  // Probes 320x240 at 24, then 16, then 8 bits; one accepted depth is enough.
  for (int32_t depth : {24, 16, 8}) {
    if (AviCodecCanEncodeEx_(fourcc, 320, 240, depth)) {
      isEncoder = kTrue;
      break;
    }
  }
  return isEncoder;
}

namespace {
// A codec default answered through a pointer (0 when unsupported), divided.
BOOL ICDefault_(uint32_t fourcc, uint32_t msg, uint32_t divisor, int32_t& value) {
  // Uses integer division: a default quality of 8550 with divisor 100 gives 85. value is untouched
  // when the codec does not answer.
  uint32_t v = 0;
  if (ICOpenAndSendMessage_(fourcc, msg, reinterpret_cast<uintptr_t>(&v), 0) != ICERR_OK) return kFalse;
  value = int32_t(v / divisor);
  return kTrue;
}
}  // namespace

BOOL AviCodecKeyFrameRate(uint32_t fourcc, int32_t& value) {
  PathScope path("ff_avi.AviCodecKeyFrameRate");
  return ICDefault_(fourcc, ICM_GETDEFAULTKEYFRAMERATE, 1, value);
}

BOOL AviCodecQuality(uint32_t fourcc, int32_t& value) {
  PathScope path("ff_avi.AviCodecQuality");
  return ICDefault_(fourcc, ICM_GETDEFAULTQUALITY, 100, value);
}

void AviCodecAbout(uint32_t fourcc) {
  PathScope path("ff_avi.AviCodecAbout");
  // No window of our own: the codec gets none.
  if (ICOpenAndSendMessage_(fourcc, ICM_ABOUT, 0, 0) != ICERR_OK)
    TraceText("AVI codec about box not available: " + FourCCToStr(fourcc));
}

void AviCodecConfigure(QAviCodec* record) {
  PathScope path("ff_avi.AviCodecConfigure");
  CheckPtr(record);
  HIC hic = ICOpen(ICTYPE_VIDEO, record->fourcc, ICMODE_QUERY);
  if (hic == nullptr) return;
  // The record's state is pushed into the codec before the configuration box and read back into
  // the same block afterwards, so the settings made there stay in the record. A record copied from
  // a list entry shares that block with the entry.
  const bool haveState = record->state != nullptr && record->stateSize > 0;
  if (haveState)
    ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<uintptr_t>(record->state), uintptr_t(record->stateSize));
  if (ICSendMessage(hic, ICM_CONFIGURE, 0, 0) != ICERR_OK)
    TraceText("AVI codec configuration box not available: " + FourCCToStr(record->fourcc));
  if (haveState)
    ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<uintptr_t>(record->state), uintptr_t(record->stateSize));
  ICClose(hic);
}

// --- names ------------------------------------------------------------------------

void AVIGetVideoName(uint32_t fourcc, std::string& text) {
  PathScope path("ff_avi.AVIGetVideoName");
  // Built in a local and swapped in: GCC 12 warns falsely about assigning
  // short literals to the caller's string here.
  std::string name;
  if (fourcc != 0) {
    name.push_back('(');
    name += FourCCToStr(fourcc);
    name += ") ";
  }
  bool appended = false;
  if (IsUncompressedFourCC(fourcc)) {
    name += "Full frames, uncompressed";
    appended = true;
  } else {
    // 'MSVC', 'CRAM' and 'WHAM', in any letter case, are looked up under 'msvc'. The prefix in
    // parentheses still shows the code that was asked for.
    uint32_t code = fourcc;
    const uint32_t lower = FourCCLower(fourcc);
    if (lower == FourCCLower(MakeFourCC("MSVC")) || lower == FourCCLower(MakeFourCC("CRAM")) ||
        lower == FourCCLower(MakeFourCC("WHAM")))
      code = MakeFourCC("msvc");
    if (HIC hic = ICOpen(ICTYPE_VIDEO, code, ICMODE_QUERY)) {
      ICINFO info{};
      if (ICGetInfo(hic, &info, int32_t(sizeof info)) > 0) {
        const std::string d(info.szDescription, strnlen(info.szDescription, sizeof info.szDescription));
        if (!d.empty()) {
          name += d;
          appended = true;
        }
      }
      ICClose(hic);
    }
  }
  // Without a description the text ends in "Unknown codec", after the prefix when the code is
  // nonzero.
  if (!appended || name.empty()) name += "Unknown codec";
  text.swap(name);
}

void AVIGetAudioName(int32_t formatTag, std::string& text) {
  PathScope path("ff_avi.AVIGetAudioName");
  // Tag 1 is PCM and needs no query. For any other tag, ACM is asked for the tag's name, read up
  // to its 48-character field; tag 85, for example, gives "(#85) " followed by that name.
  text = "(#" + std::to_string(formatTag) + ") ";
  if (formatTag == 1) {
    text += "PCM, uncompressed";
    return;
  }
  AcmFormatTagDetails d{};
  d.size = sizeof d;
  d.formatTag = uint32_t(formatTag);
  if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR ||
      d.formatTagName[0] == '\0') {
    text += "Unknown codec";
    return;
  }
  text += std::string(d.formatTagName, strnlen(d.formatTagName, 48));
}

}  // namespace zelo
