// Universal source: one still image, a numbered sequence of still images, or
// a movie or sound file, described by UniInfo and read through one handle.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "conversion/conform.h"
#include "conversion/uni.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "sound/sndbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 52100;  // raise sites of this file: kLoc + n

// a / b, or 0 when either is not above 0.
double Ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// FFInfo with its error left pending instead of unwinding; true when it
// left none.
bool TryInfo(const std::string& name, int32_t id, QffInfo* info) {
  ProtectedKeep([&] { FFInfo(name, id, info); });
  return ErrNone();
}

bool HasMedia(const QffInfo& info) { return info.media.hasPictures || info.media.hasSound; }

// Why `name` could not be described, as a warning: the file is missing, a
// folder or unreadable; else the error of the format its extension names,
// when it has a reader; else that no reader takes this kind of file.
void WarnWhyNot(const std::string& name, int32_t firstId, int32_t firstCategory, int32_t firstCode,
                const std::string& firstText) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      ErrDetailNext(ERR_FILE, errc::file::kNotFound, name);
      return ErrWarn(ERR_FILE, errc::file::kNotFound, kLoc + 1);
    }
    return ErrWarnText(ERR_TEXT, MAX_CODE, "Cannot read " + name + ": " + std::strerror(errno), kLoc + 2);
  }
  if (S_ISDIR(st.st_mode)) return ErrWarnText(ERR_TEXT, MAX_CODE, name + " is a folder, not a file.", kLoc + 3);
  if (::access(name.c_str(), R_OK) != 0)
    return ErrWarnText(ERR_TEXT, MAX_CODE, "Cannot read " + name + ": " + std::strerror(errno), kLoc + 4);
  const bool noReader = firstCategory == 0 || (firstCategory == ERR_FF && firstCode == 2);
  if (!noReader) {
    if (ErrIsText(firstCategory)) return ErrWarnText(firstCategory, firstCode, firstText, kLoc + 5);
    return ErrWarn(firstCategory, firstCode, kLoc + 5);
  }
  std::string kind;
  if (firstId != UNDEF && !FFDescription(firstId).empty()) kind = " (" + FFDescription(firstId) + ")";
  // The reader its extension names opened it and found nothing in it.
  if (firstCategory == 0 && firstId != UNDEF)
    return ErrWarnText(ERR_TEXT, MAX_CODE,
                       "No pictures and no sound found in " + name + kind +
                           ": the file is damaged, cut short or empty.",
                       kLoc + 7);
  ErrWarnText(ERR_TEXT, MAX_CODE, "No reader for this kind of file" + kind + ": " + name, kLoc + 6);
}

// The fields derived from the others.
void Compute(QffMedia& m) {
  m.pictureSize = double(m.width) * m.height * m.bytesPP * m.frames;
  m.duration = Ratio(m.frames, m.frameRate);
  m.pcmRate = m.pcmFormat.samplesPerSec;
  m.pcmChannels = m.pcmFormat.channels;
  m.pcmBits = m.pcmFormat.bitsPerSample;
  m.pcmBlockAlign = m.pcmFormat.blockAlign;
  m.pcmSize = double(m.sampleFrames) * m.pcmBlockAlign;
  m.soundDuration = Ratio(m.sampleFrames, m.pcmRate);
}

// Counts the files of the numbered sequence the still image `name` starts:
// the numbers that follow it, up to maxFiles, as long as each file is a
// picture of the first one's geometry and depth.
void CountSequence(const std::string& name, QUniInfo* info, int32_t maxFiles, bool allowMinus) {
  QSeq seq;
  if (!SeqSplit(name, allowMinus, seq.prefix, seq.digits, seq.first, seq.suffix)) return;
  const QffMedia& first = info->media;
  const bool probing = first.frames == 1 && first.picturesReadable;
  int32_t count = 0;
  int64_t probed = 0;
  for (;;) {
    ++count;
    info->totalSize += probed;
    if (count >= maxFiles || !probing) break;
    // The next number must still be an int32.
    if (int64_t(seq.first) + count > INT32_MAX) break;
    QffInfo next;
    const bool ok = TryInfo(SeqName(seq, count + 1), UNDEF, &next);
    // A missing or different file ends the sequence; that is no failure.
    ErrClear();
    if (!ok || next.media.width != first.width || next.media.height != first.height ||
        next.media.bpp != first.bpp)
      break;
    probed = next.fileSize;
  }
  seq.files = count;
  if (count > 1) {
    info->kind = UNI_SEQUENCE;
    info->media.frames = count;
  }
  info->seq = seq;
}

// Descriptions of single pictures already read, by name and the file's
// identity (device, inode, size, modification and change times): a picture
// is read once for its description however often it is described (the
// pictures of a sequence are described before a conversion and again as it
// reaches them). Guarded: any thread may describe files.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds
  bool operator==(const FileIdentity&) const = default;
};

struct Described {
  FileIdentity identity;
  QUniInfo info;
};

constexpr size_t kDescribedMax = 1024;
std::mutex g_describedLock;
std::map<std::string, Described> g_described;

bool IdentityOf(const std::string& name, FileIdentity& id) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

bool RecallDescribed(const std::string& name, const FileIdentity& id, QUniInfo* info) {
  std::lock_guard<std::mutex> lock(g_describedLock);
  const auto it = g_described.find(name);
  if (it == g_described.end() || !(it->second.identity == id)) return false;
  *info = it->second.info;
  return true;
}

void KeepDescribed(const std::string& name, const FileIdentity& id, const QUniInfo& info) {
  std::lock_guard<std::mutex> lock(g_describedLock);
  if (g_described.size() >= kDescribedMax) g_described.clear();
  g_described[name] = Described{id, info};
}

}  // namespace

void UniInfoForget() {
  std::lock_guard<std::mutex> lock(g_describedLock);
  g_described.clear();
}

bool SeqSplit(const std::string& name, bool allowMinus, std::string& prefix, int32_t& digits,
              int32_t& number, std::string& suffix) {
  PathScope path("ConForm.SeqSplit");
  const size_t slash = name.find_last_of('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  suffix.clear();
  digits = 0;
  number = 0;
  // Without a number the extension is the suffix.
  auto noNumber = [&] {
    const size_t dot = name.find_last_of('.');
    const size_t cut = dot == std::string::npos || dot < start ? name.size() : dot;
    prefix = name.substr(0, cut);
    suffix = name.substr(cut);
    return false;
  };
  // The last run of digits, optionally with a minus right before it.
  size_t end = name.size();  // one past the run
  while (end > start && !IsDigit(name[end - 1])) --end;
  if (end == start) return noNumber();
  size_t begin = end;
  while (begin > start && IsDigit(name[begin - 1])) --begin;
  const bool minus = allowMinus && begin > start && name[begin - 1] == '-';
  const size_t prefixEnd = minus ? begin - 1 : begin;
  // A number too large to count with is no usable number.
  int64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + (name[i] - '0');
    if (value > INT32_MAX) return noNumber();
  }
  prefix = name.substr(0, prefixEnd);
  suffix = name.substr(end);
  digits = int32_t(end - begin);
  number = int32_t(minus ? -value : value);
  return true;
}

std::string SeqName(const QSeq& seq, int32_t index) {
  const int64_t n = int64_t(seq.first) + index - 1;
  std::string text = std::to_string(n < 0 ? -n : n);
  if (int32_t(text.size()) < seq.digits) text.insert(0, size_t(seq.digits) - text.size(), '0');
  return seq.prefix + (n < 0 ? "-" : "") + text + seq.suffix;
}

bool UniInfo(const std::string& name, QUniInfo* info, int32_t maxFiles, bool allowMinus) {
  PathScope path("ConForm.UniInfo");
  CheckPtr(info);
  *info = QUniInfo{};
  // A single picture described before, unchanged since, needs no reading.
  FileIdentity identity;
  const bool single = maxFiles == 1 && IdentityOf(name, identity);
  if (single && RecallDescribed(name, identity, info)) return true;
  const int64_t damage = ErrDamageCount();
  // The inner attempts keep their errors in frames of their own; closing
  // the outer frame would clear what they left, so it is noted here.
  bool pending = false;
  int32_t firstId = UNDEF, firstCategory = 0, firstCode = 0;
  std::string firstText;
  ProtectedKeep([&] {
    firstId = FFGetID(name, FF_TABLE_READ);
    QffInfo ffi;
    bool ok = TryInfo(name, firstId, &ffi);
    if (!ok) {
      firstCategory = ErrCategory();
      firstCode = ErrCode();
      firstText = ErrText(firstCategory, firstCode);
    }
    // An extension no format claims: nothing to try.
    if (!ok && ErrCategory() == ERR_FF && ErrCode() == 2 && firstId == UNDEF) {
      pending = true;
      return;
    }
    int32_t id = firstId;
    if (!ok || !HasMedia(ffi)) {
      // The extension may lie: ask every readable format in turn. Their
      // failures leave the first reader's explanation alone.
      ErrDetailsKept kept;
      const int32_t rows = FFTableSize(FF_TABLE_READ);
      bool found = false;
      for (int32_t i = 0; i < rows && !found; ++i) {
        const int32_t tryId = FFTableRow(FF_TABLE_READ, i).id;
        if (tryId == firstId) continue;
        QffInfo other;
        if (TryInfo(name, tryId, &other) && HasMedia(other)) {
          ffi = other;
          id = tryId;
          found = true;
        }
      }
      // No other format took it either: a failure stays the first reader's
      // failure (whatever the last format asked left behind), and a file its
      // own reader found nothing in is said to be so.
      if (!found) {
        pending = true;
        return;
      }
    }
    if (!ErrNone()) {
      pending = true;
      return;
    }
    info->id = id;
    info->fileName = name;
    info->description = ffi.description;
    info->totalSize = ffi.fileSize;
    info->media = ffi.media;
    info->dataRate = ffi.dataRate;
    info->kind = FFKind(id, info->media.frames);
    if (info->kind == UNI_STILL && maxFiles > 1) CountSequence(name, info, maxFiles, allowMinus);
    Compute(info->media);
  });
  if (ErrNone() && !pending) {
    // Kept when reading it said nothing but the description.
    if (single && info->kind == UNI_STILL && info->media.frames == 1 && ErrWarnNone() && ErrDamageCount() == damage)
      KeepDescribed(name, identity, *info);
    return true;
  }
  *info = QUniInfo{};
  ErrClear();
  WarnWhyNot(name, firstId, firstCategory, firstCode, firstText);
  return false;
}

void UniOpen(QUni* uni, const QUniInfo* info) {
  Routine("ConForm.UniOpen", [&] {
    CheckPtr(uni);
    CheckPtr(info);
    *uni = QUni{};
    uni->id = info->id;
    uni->kind = info->kind;
    uni->fileName = info->fileName;
    uni->media = info->media;
    switch (info->kind) {
      case UNI_STILL:
        break;
      case UNI_SEQUENCE:
        uni->seq = info->seq;
        break;
      case UNI_MOVIE:
        MviOpen(&uni->mvi, info->fileName, info->id);
        break;
      default:
        return ErrRaise(ERR_UNI, errc::uni::kProtocolFault, kLoc + 10);
    }
    ErrRaise(ERR_UNI, 0, kLoc + 11);
  });
}

void UniImgLoad(QUni* uni, Qimg* img, int32_t frame, int32_t flags) {
  Routine("ConForm.UniImgLoad", [&] {
    CheckPtr(uni);
    uni->palChanged = kFalse;
    if (!uni->media.picturesReadable && !uni->media.unreadable.empty())
      return ErrRaiseMsg(
          ERR_TEXT, ErrText(ERR_MVI, errc::mvi::kNotSupported) + " " + uni->media.unreadable + ": " + uni->fileName,
          kLoc + 23);
    if (!uni->media.picturesReadable) return ErrRaise(ERR_MVI, errc::mvi::kNotSupported, kLoc + 20);
    switch (uni->kind) {
      case UNI_STILL:
        ImgLoad(uni->fileName, img, uni->id);
        uni->curFrame = 1;
        uni->palChanged = kTrue;
        break;
      case UNI_SEQUENCE:
        ImgLoad(SeqName(uni->seq, frame), img, uni->id);
        uni->curFrame = frame;
        uni->palChanged = kTrue;
        break;
      case UNI_MOVIE:
        MviImgLoad(&uni->mvi, img, frame, flags);
        uni->curFrame = MviCurFrame(uni->mvi);
        uni->palChanged = MviPalChanged(uni->mvi);
        break;
      default:
        return ErrRaise(ERR_UNI, errc::uni::kProtocolFault, kLoc + 21);
    }
    uni->picTime = Ratio(uni->curFrame - 1, uni->media.frameRate);
    ErrRaise(ERR_UNI, 0, kLoc + 22);
  });
}

void UniSndLoad(QUni* uni, Qsnd* snd, int32_t position, int32_t flags, int32_t count) {
  Routine("ConForm.UniSndLoad", [&] {
    CheckPtr(uni);
    CheckPtr(snd);
    if (!uni->media.soundReadable) return ErrRaise(ERR_MVI, errc::mvi::kNotSupported, kLoc + 30);
    if (uni->kind != UNI_MOVIE) return ErrRaise(ERR_UNI, errc::uni::kProtocolFault, kLoc + 31);
    MviSndLoad(&uni->mvi, snd, position, flags, count);
    uni->sndPos = MviSndPos(uni->mvi);
    const double rate = snd->format.samplesPerSec > 0 ? snd->format.samplesPerSec : uni->media.pcmFormat.samplesPerSec;
    uni->sndTime = Ratio(uni->sndPos, rate);
    ErrRaise(ERR_UNI, 0, kLoc + 32);
  });
}

double UniFrameSeconds(QUni* uni, int32_t frame) {
  CheckPtr(uni);
  return uni->kind == UNI_MOVIE ? MviFrameSeconds(&uni->mvi, frame) : 0.0;
}

void UniClose(QUni* uni) {
  Routine("ConForm.UniClose", [&] {
    CheckPtr(uni);
    // The sound buffer is freed and the handle zeroed even when closing the
    // movie fails; the error still reaches the caller.
    struct Release {
      QUni* uni;
      ~Release() {
        // No routine here: it would open a frame and clear the error on its way out.
        MemFree(&uni->sndBuf.SndData);
        *uni = QUni{};
      }
    } release{uni};
    switch (uni->kind) {
      case UNI_NONE:
      case UNI_STILL:
        break;
      case UNI_SEQUENCE:
        UniFlush(uni);
        break;
      case UNI_MOVIE:
        MviClose(&uni->mvi);
        break;
      default:
        return ErrRaise(ERR_UNI, errc::uni::kProtocolFault, kLoc + 40);
    }
    ErrRaise(ERR_UNI, 0, kLoc + 41);
  });
}

}  // namespace zelo
