// File lists: names gathered from wildcard patterns, filtered by what the
// files hold, with their media summed up; and the quick convert that feeds
// two such lists, file by file, into one output.
#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "api/frame.h"
#include "api/handles.h"
#include "api/zeloapi.h"
#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"

// The maxima start at floors: 4x4 pixels, 8 bits per pixel, 8000 Hz, mono and 8 bits. A list whose
// files add no media still reports a usable format. maxFps stays 0 until FilesCollect sets its
// default.
struct ZeloList {
  std::vector<std::string> names;  // accepted files, full paths, in the order added
  // Frame and sample totals are sums over every accepted, described file with decodable media,
  // kept as int32.
  int32_t totalFrames = 0;
  int32_t maxWidth = 4, maxHeight = 4, maxBpp = 8;
  double maxFps = 0;
  int32_t totalSamples = 0;
  int32_t maxRate = 8000, maxChannels = 1, maxBits = 8;
};

using namespace zelo;

namespace zelo::api {
namespace {

// A text made only of blanks, tabs and line ends trims to an empty string.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Name matching as on the platform the patterns come from: letters without
// regard to case, and a final ".*" also matching names without a dot
// ("*.*" is every file).
bool NameMatches(const std::string& pattern, const std::string& name) {
  // For example, "*.*" against "README" fails the first fnmatch because the name has no dot. The
  // pattern ends in ".*", so it is retried as "*" and matches. "*.txt" matches "a.TXT" through
  // FNM_CASEFOLD.
  if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return fnmatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str(), FNM_CASEFOLD) == 0;
  return false;
}

bool SortsBefore(const std::string& a, const std::string& b) {
  // The comparison ignores case first and breaks ties with a byte comparison, so names that differ
  // only in case still get a fixed order. For example, "A.bmp" sorts before "a.bmp".
  const int c = strcasecmp(a.c_str(), b.c_str());
  return c != 0 ? c < 0 : a < b;
}

bool DecodablePictures(const QffMedia& m) {
  // A picture or sound stream that is present but unreadable, or that has zero size or rate,
  // neither counts in the sums nor passes a picture or sound filter.
  return m.hasPictures && m.picturesReadable && m.width != 0 && m.height != 0;
}
bool DecodableSound(const QffMedia& m) { return m.hasSound && m.soundReadable && m.pcmRate != 0; }

// Whether the filter takes the file; `described` receives its description
// when the filter had to look into it.
bool Accepts(const std::string& name, int32_t filter, QUniInfo& info, bool& described) {
  // There are three modes. LIST_ANY takes every file unopened. LIST_BY_EXT judges by name alone
  // through the read table, with the remaining bits as wanted capabilities, and 0 means any
  // readable format. Any other filter describes the file; then 0 takes any describable file and
  // other bits must overlap the format's capabilities.
  described = false;
  if (filter == LIST_ANY) return true;
  if ((filter & LIST_BY_EXT) != 0) {
    const int32_t id = FFGetID(name, FF_TABLE_READ);
    if (id == UNDEF) return false;
    const int32_t wanted = filter & ~LIST_BY_EXT;
    return wanted == 0 || (FFGetCaps(id, FF_TABLE_READ) & wanted) != 0;
  }
  if (!UniInfo(name, &info, 1, false)) return false;
  // `described` turns true only after a successful UniInfo, so FilesAddBlock adds to the sums only
  // for files whose media were actually read.
  described = true;
  if (filter == 0) return true;
  const int32_t caps = FFGetCaps(info.id, FF_TABLE_READ);
  if (caps == UNDEF || (caps & filter) == 0) return false;
  if ((filter & (FFC_STILL | FFC_PICTURES)) != 0 && !DecodablePictures(info.media)) return false;
  if ((filter & (FFC_SOUNDONLY | FFC_SOUND)) != 0 && !DecodableSound(info.media)) return false;
  return true;
}

void AddToSums(ZeloList& list, const QffMedia& m) {
  if (DecodablePictures(m)) {
    list.totalFrames += m.frames;
    // The largest picture is chosen by area, with width and height taken together, and 64-bit
    // products keep large sides from overflowing. For example, 640x480 (307200) followed by
    // 800x400 (320000) gives 800x400.
    if (int64_t(list.maxWidth) * list.maxHeight < int64_t(m.width) * m.height) {
      list.maxWidth = m.width;
      list.maxHeight = m.height;
    }
    // A new maximum is clamped into 8..24, so a 32-bit file raises maxBpp only to 24.
    if (list.maxBpp < m.bpp) list.maxBpp = std::clamp(m.bpp, 8, 24);
    if (m.frameRate > list.maxFps) list.maxFps = m.frameRate;
  }
  if (DecodableSound(m)) {
    list.totalSamples += m.sampleFrames;
    // The rate is rounded before comparing, and a new maximum is clamped into 8000..44100 Hz.
    // Channels are clamped into 1..2 and bits into 8..16.
    const double rate = std::nearbyint(m.pcmRate);
    if (list.maxRate < rate) list.maxRate = int32_t(std::clamp(rate, 8000.0, 44100.0));
    if (list.maxChannels < m.pcmChannels) list.maxChannels = std::clamp(m.pcmChannels, 1, 2);
    if (list.maxBits < m.pcmBits) list.maxBits = std::clamp(m.pcmBits, 8, 16);
  }
}

// The files one pattern names, each judged by the filter; the accepted ones
// are appended sorted by themselves.
void FilesAddBlock(ZeloList& list, const std::string& pattern, int32_t filter) {
  // The pattern is made absolute and split into a literal folder and a name pattern. Only the last
  // component is matched against entries. A pattern ending in a separator has an empty name part
  // and adds nothing.
  TraceText("AddBlock");
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(pattern), ec);
  if (ec) return;
  const std::string folder = AddBS(full.parent_path().string());
  const std::string namePattern = full.filename().string();
  if (namePattern.empty()) return;
  std::vector<std::string> found;
  if (DIR* d = opendir(folder.c_str()); d != nullptr) {
    while (const dirent* e = readdir(d)) {
      const std::string entry = e->d_name;
      if (entry == "." || entry == ".." || !NameMatches(namePattern, entry)) continue;
      struct stat st;
      const std::string name = folder + entry;
      // Entries that cannot be stat'ed, and directories, are left out.
      if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      found.push_back(entry);
    }
    closedir(d);
  }
  // Sorting happens per pattern, so the list follows the order of the patterns first and the name
  // order only within each one.
  std::sort(found.begin(), found.end(), SortsBefore);
  for (const std::string& entry : found) {
    const std::string name = folder + entry;
    try {
      QUniInfo info;
      bool described = false;
      const bool accepted = Accepts(name, filter, info, described);
      // A file whose check left an error pending is skipped even if it was accepted. An exception
      // skips only its own file, and the rest of the block goes on.
      if (!ErrNone() || !accepted) continue;
      TraceText("  " + name);
      list.names.push_back(name);
      if (described) AddToSums(list, info.media);
    } catch (...) {
      OnApiException();  // the file is skipped
    }
  }
}

int32_t FilesCollect(ZeloList& list, const std::string& patterns, int32_t filter) {
  TraceText("FilesCollect (init)");
  // The count before the call lets the return value be the number of files this call added, not
  // the list's total.
  const size_t before = list.names.size();
  const std::string text = Trim(patterns);
  std::string piece;
  int32_t position = 1;  // counted from 1
  // Pieces are separated by ";", with positions counted from 1. Blank pieces are skipped.
  while (GetNextBlock(text, ";", piece, position)) {
    piece = Trim(piece);
    if (!piece.empty()) FilesAddBlock(list, piece, filter);
  }
  // The 30 fps default applies when no accepted file has given a rate so far. A later call then
  // compares against 30, so a movie at 25 fps added afterwards does not lower it.
  if (std::fabs(list.maxFps) < 0.0001) list.maxFps = 30.0;
  TraceText("FilesCollect (done): frames=" + StrInt(list.totalFrames) + ", resX=" + StrInt(list.maxWidth) +
            ", resY=" + StrInt(list.maxHeight) + ", bpp=" + StrInt(list.maxBpp) + ", fps=" +
            FmtReal(0, 2, list.maxFps) + ", samples=" + StrInt(list.totalSamples) + ", audFreq=" +
            StrInt(list.maxRate) + ", audChan=" + StrInt(list.maxChannels) + ", audBits=" + StrInt(list.maxBits));
  return int32_t(list.names.size() - before);
}

// The lists of a quick convert, found by its source callbacks.
ZeloList* g_pictures = nullptr;
// A non-null g_pictures marks a quick convert in progress, and ZeloQuickConvert refuses to start
// another.
ZeloList* g_sounds = nullptr;

void QuickSource(ZeloRec* rec, ZeloList* list, int32_t block, const char* tag) {
  // Room for the longest name of the list (paths here may be longer than
  // the 263 characters the buffer was made for).
  size_t longest = 263;
  // ZeloListGetName copies the whole name with no length limit, so the buffer is sized to the
  // longest name in the list plus its zero.
  for (const std::string& n : list->names) longest = std::max(longest, n.size());
  char* name = nullptr;
  _memalloc_(&name, int32_t(longest + 1), 6701, MEM_STRING, tag);
  name[0] = '\0';
  ZeloListGetName(list, block, name);
  // The block number is used as the list index. An index past the end yields an empty name, which
  // ends the source.
  if (name[0] == '\0')
    ZeloSrcFinished(rec);
  else
    ZeloSrcSetFile(rec, name);
  MemFree(&name);
}

void ZELO_CALL QC_VideoSource(ZeloRec* rec, int32_t block) {
  QuickSource(rec, g_pictures, block, "zelomain._QC_VideoSource.pName");
}
void ZELO_CALL QC_AudioSource(ZeloRec* rec, int32_t block) {
  QuickSource(rec, g_sounds, block, "zelomain._QC_AudioSource.pName");
}

}  // namespace

// A null list gives 0 and an empty name list.
double ZeloListGetFrameRate(const ZeloList* list) { return list != nullptr ? list->maxFps : 0; }

std::vector<std::string> ZeloListNames(const ZeloList* list) {
  return list != nullptr ? list->names : std::vector<std::string>{};
}

}  // namespace zelo::api

extern "C" {

ZELO_API ZeloList* ZELO_CALL ZeloListAlloc(void) {
  return api::Framed("zelomain.ZeloListAlloc", static_cast<ZeloList*>(nullptr), [&] {
    // HandleAlloc returns raw memory, and the placement new below constructs the list in it.
    // ZeloListFree pairs with this by running the destructor before HandleFree.
    auto* listP = static_cast<ZeloList*>(
        api::HandleAlloc(api::HandleKind::List, sizeof(ZeloList), 6702, MEM_NEW, "zelomain.ZeloListAlloc.listP"));
    if (listP == nullptr) return static_cast<ZeloList*>(nullptr);
    new (listP) ZeloList{};
    api::TraceCall([&] { return "ZeloListAlloc: " + StrPtr(listP); });
    return listP;
  });
}

ZELO_API void ZELO_CALL ZeloListFree(ZeloList* list) {
  api::FramedStatus("zelomain.ZeloListFree", [&] {
    // Freeing null is a no-op. A pointer that is not a live list handle raises an error and is
    // left alone.
    if (list == nullptr) return;
    api::TraceCall([&] { return "ZeloListFree: " + StrPtr(list); });
    // Only a list this library made is released.
    if (!api::HandleLive(api::HandleKind::List, list)) return ErrRaise(ERR_MEM, errc::mem::kManager, 6703);
    list->~ZeloList();
    api::HandleFree(api::HandleKind::List, list);
  });
}

ZELO_API int32_t ZELO_CALL ZeloListAdd(ZeloList* list, const char* patterns, int32_t filter) {
  return api::Framed("zelomain.ZeloListAdd", 0, [&] {
    api::TraceCall([&] {
      return "ZeloListAdd: fs=" + std::string(patterns != nullptr ? patterns : "") + ", type=" +
             StrHex(uint32_t(filter));
    });
    api::CheckList(list);
    // A null pattern text adds nothing. It returns 0 files with no error.
    if (patterns == nullptr) return 0;
    return api::FilesCollect(*list, patterns, filter);
  });
}

ZELO_API void ZELO_CALL ZeloListGetName(ZeloList* list, int32_t index, char* name) {
  api::FramedStatus("zelomain.ZeloListGetName", [&] {
    api::TraceCall([&] { return "ZeloListGetName (init): " + StrInt(index); });
    api::CheckList(list);
    CheckPtr(name);
    const std::string text =
        index >= 0 && size_t(index) < list->names.size() ? list->names[size_t(index)] : std::string();
    api::CopyOut(name, text);
    api::TraceCall([&] { return "ZeloListGetName (done): " + text; });
  });
}

ZELO_API int32_t ZELO_CALL ZeloListGetFileCount(ZeloList* list) {
  return api::Framed("zelomain.ZeloListGetFileCount", 0,
                     [&] { return int32_t(api::CheckList(list)->names.size()); });
}

ZELO_API int32_t ZELO_CALL ZeloListGetFrameCount(ZeloList* list) {
  return api::Framed("zelomain.ZeloListGetFrameCount", 0, [&] { return api::CheckList(list)->totalFrames; });
}

ZELO_API int32_t ZELO_CALL ZeloListGetMaxRes(ZeloList* list, int32_t* width, int32_t* height, int32_t* bpp) {
  return api::FramedStatus("zelomain.ZeloListGetMaxRes", [&] {
    // Each output pointer is checked before it is written.
    api::CheckList(list);
    *CheckPtr(width) = list->maxWidth;
    *CheckPtr(height) = list->maxHeight;
    *CheckPtr(bpp) = list->maxBpp;
  });
}

ZELO_API int32_t ZELO_CALL ZeloListGetSampleCount(ZeloList* list) {
  return api::Framed("zelomain.ZeloListGetSampleCount", 0, [&] { return api::CheckList(list)->totalSamples; });
}

ZELO_API int32_t ZELO_CALL ZeloListGetAudioFormat(ZeloList* list, int32_t* rate, int32_t* channels,
                                                  int32_t* bits) {
  return api::FramedStatus("zelomain.ZeloListGetAudioFormat", [&] {
    api::CheckList(list);
    *CheckPtr(rate) = list->maxRate;
    *CheckPtr(channels) = list->maxChannels;
    *CheckPtr(bits) = list->maxBits;
  });
}

ZELO_API int32_t ZELO_CALL ZeloQuickConvert(const char* output, const char* pictures, const char* sounds,
                                            int32_t width, int32_t height, double fps) {
  // The API mutex is a recursive mutex, so the exports called below can take it again on this
  // thread.
  std::lock_guard<std::recursive_mutex> lock(ApiMutex());
  PathScope path("zelomain.ZeloQuickConvert");
  ResetResult();
  const std::string out = output != nullptr ? output : "";
  const std::string vid = pictures != nullptr ? pictures : "";
  const std::string aud = sounds != nullptr ? sounds : "";
  api::TraceCall([&] { return "ZeloQuickConvert: out=" + out + ", vid=" + vid + ", aud=" + aud; });
  // A second quick convert, started while one runs, would overwrite the lists that the running
  // one's source callbacks read.
  if (api::g_pictures != nullptr) {  // one quick convert at a time
    Api().info.Result = RES_EXCEPTION;
    return RES_EXCEPTION;
  }
  // Without an output name nothing could be written: no success.
  if (api::Trim(out).empty()) {
    // The result is stored in Api().info as well as returned, as at the end of the function.
    Api().info.Result = RES_BAD_OUTPUT;
    return RES_BAD_OUTPUT;
  }
  ZeloList* pictureList = ZeloListAlloc();
  ZeloList* soundList = ZeloListAlloc();
  ZeloRec* rec = nullptr;
  ErrorInfo outcome{RES_EXCEPTION, 0, 0};
  int32_t category = 0, code = 0;
  std::string text;
  try {
    // A failed allocation throws into the catch below, so every exit passes the same cleanup.
    if (pictureList == nullptr || soundList == nullptr) throw std::bad_alloc();
    api::g_pictures = pictureList;
    api::g_sounds = soundList;
    ZeloListAdd(pictureList, vid.c_str(), FFC_PICTURES);
    ZeloListAdd(soundList, aud.c_str(), FFC_SOUND);
    int32_t maxW = 0, maxH = 0, maxBpp = 0, rate = 0, channels = 0, bits = 0;
    ZeloListGetMaxRes(pictureList, &maxW, &maxH, &maxBpp);
    ZeloListGetAudioFormat(soundList, &rate, &channels, &bits);
    // Width, height and fps left UNDEF take the largest picture and the highest frame rate of the
    // picture list. fps is compared with a tolerance because it is a double.
    if (width == UNDEF) width = maxW;
    if (height == UNDEF) height = maxH;
    if (std::fabs(fps - UNDEF_REAL) < 0.0001) fps = api::ZeloListGetFrameRate(pictureList);
    rec = ZeloAlloc();
    if (rec == nullptr) throw std::bad_alloc();
    ZeloSetFrameRate(rec, fps, ZELO_TRUE);
    ZeloSetResolution(rec, width, height);
    ZeloSetBpp(rec, maxBpp);
    ZeloForceCompatibility(rec, ZELO_TRUE);
    ZeloSetAudioFormat(rec, rate, channels, bits);
    const bool withPictures = !api::Trim(vid).empty(), withSound = !api::Trim(aud).empty();
    if (withPictures) ZeloAssignVideoSource(rec, api::QC_VideoSource);
    if (withSound) ZeloAssignAudioSource(rec, api::QC_AudioSource);
    // Pictures and sound are written to the same output name. A stream without a pattern gets no
    // source and no output file.
    ZeloSetOutputFile(rec, withPictures ? out.c_str() : nullptr, withSound ? out.c_str() : nullptr);
    ZeloConvert(rec);
    // The conversion's outcome is the quick convert's, whatever the
    // releases after it report.
    ZeloGetLastError(&outcome);
    category = ErrCategory();
    code = ErrCode();
    text = ErrText(category, code);
  } catch (...) {
    OnApiException();
    FinishApiCall();
    // On an exception the frame is finished first, so the error recorded by OnApiException is what
    // gets captured.
    ZeloGetLastError(&outcome);
    category = ErrCategory();
    code = ErrCode();
    text = ErrText(category, code);
  }
  // The globals are cleared before the frees, on both paths, so a later quick convert can start.
  api::g_pictures = api::g_sounds = nullptr;
  if (rec != nullptr) ZeloFree(rec);
  ZeloListFree(pictureList);
  ZeloListFree(soundList);
  ResetResult();
  // The captured error is made primary again after the frees, so the host sees the conversion's
  // error rather than one from the cleanup.
  if (category != 0) {
    ErrSetPrimary(category, code);
    if (ErrIsText(category)) ErrSetPrimaryText(text);
  }
  Api().info = outcome;
  return outcome.Result;
}

}  // extern "C"
