// Unit FF_OGG: reading and writing Ogg Vorbis sound (see ff_ogg.h).
#include "formats/format.h"
#include "formats/ff_ogg.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"
#include "platform/vorbis.h"
#include "sound/sndbasic.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 47500;  // raise sites of this unit: kLoc + n

// Bytes asked of the decoder per read.
constexpr int32_t kReadPiece = 65536;
// Sample frames dropped per step of a seek.
constexpr int32_t kSkipPiece = 16384;

OggVorbis_File* Vf(QOggFile* of) { return static_cast<OggVorbis_File*>(of->vf); }

// Sample frames of link i counted at the delivered rate: what one
// conversion of the whole link yields.
int64_t LinkFrames_(OggVorbis_File* vf, int i, uint32_t rate) {
  const vorbis_info* vi = ov_info(vf, i);
  const int64_t t = ov_pcm_total(vf, i);
  if (vi == nullptr || t <= 0 || vi->rate <= 0) return 0;
  if (uint32_t(vi->rate) == rate) return t;
  const __int128 frames = (__int128(t) * rate + vi->rate - 1) / vi->rate;
  return int64_t(std::min<__int128>(frames, INT64_MAX));
}

void DropCarry_(QOggFile* of) {
  if (of->carry != nullptr) MemFree(&of->carry);
  of->carryBytes = 0;
}

void CloseLinkConv_(QOggFile* of) {
  if (of->linkConv.handle != nullptr) acmStreamClose(of->linkConv.handle, 0);
  of->linkConv = QWaveConv{};
  of->linkConvOf = 0;
}

// Appends decoded sound to the sound being delivered; what does not fit is
// kept for the next load, after what is kept already.
void Deliver_(QOggFile* of, Qsnd* snd, const uint8_t* data, int32_t bytes, int32_t& room) {
  const int32_t now = of->carryBytes > 0 ? 0 : std::min(bytes, room);
  std::memcpy(snd->SndData + int64_t(snd->samples) * of->pcmFormat.blockAlign, data, size_t(now));
  snd->samples += now / of->pcmFormat.blockAlign;
  room -= now;
  if (now < bytes) {
    const int32_t kept = of->carryBytes;
    _memalloc_(&of->carry, kept + bytes - now, kLoc + 1, MEM_BLOCK, "FF_OGG.OggLoad.carry");
    std::memcpy(of->carry + kept, data + now, size_t(bytes - now));
    of->carryBytes = kept + bytes - now;
  }
}

// Ends the conversion of a chained link: what it still holds is delivered.
void EndLinkConv_(QOggFile* of, Qsnd* snd, int32_t& room, uint8_t*& converted) {
  const int32_t held = WaveConvertHeld(of->linkConv);
  int32_t produced = 0;
  if (held > 0) {
    _memalloc_(&converted, held, kLoc + 6, MEM_BLOCK, "FF_OGG.OggLoad.converted");
    WaveConvertEnd(of->linkConv, converted, held, produced);
  }
  CloseLinkConv_(of);
  const int32_t align = of->pcmFormat.blockAlign;
  if (produced > 0) Deliver_(of, snd, converted, produced / align * align, room);
}

// Appends up to `room` bytes of sound to snd: what was kept over first, then
// decoded sound.
void Fill_(QOggFile* of, Qsnd* snd, int32_t room) {
  const int32_t align = of->pcmFormat.blockAlign;
  if (of->carryBytes > 0) {
    std::unique_ptr<uint8_t[]> held(new uint8_t[size_t(of->carryBytes)]);
    const int32_t bytes = of->carryBytes;
    std::memcpy(held.get(), of->carry, size_t(bytes));
    DropCarry_(of);
    Deliver_(of, snd, held.get(), bytes, room);
  }
  uint8_t* piece = nullptr;
  uint8_t* converted = nullptr;
  _memalloc_(&piece, kReadPiece, kLoc + 2, MEM_BLOCK, "FF_OGG.OggLoad.piece");
  int32_t holes = 0;
  while (room > 0 && of->carryBytes == 0) {
    int bitstream = 0;
    const long got = ov_read(Vf(of), reinterpret_cast<char*>(piece), std::min(room, kReadPiece), 0, 2, 1, &bitstream);
    // Pages the decoder refused (a broken checksum) leave a gap in the sound.
    if (got == OV_HOLE && !of->damageTold && of->pcmFormat.samplesPerSec > 0) {
      ErrDamageMsg("damaged data at " + SecondsText(of->position / double(of->pcmFormat.samplesPerSec)) +
                       "; some sound is lost",
                   kLoc + 5);
      of->damageTold = kTrue;
    }
    if (got == OV_HOLE && ++holes < 64) continue;
    const vorbis_info* vi = got > 0 ? ov_info(Vf(of), bitstream) : nullptr;
    // The end of the stream, or of a chained link that was converted.
    if (of->linkConvOf != 0 && (got <= 0 || of->linkConvOf != bitstream + 1))
      EndLinkConv_(of, snd, room, converted);
    if (got <= 0) break;
    of->bitstream = bitstream;
    if (vi != nullptr) vorbis::ToWaveOrder(piece, got, vi->channels);
    if (vi != nullptr && uint32_t(vi->rate) == of->pcmFormat.samplesPerSec && vi->channels == of->pcmFormat.channels) {
      Deliver_(of, snd, piece, int32_t(got), room);
      continue;
    }
    if (vi == nullptr || vi->rate <= 0 || vi->channels <= 0) break;
    // A chained link in another format: converted to the first one's by one
    // conversion for the whole link, so that its pieces join without seams
    // (a conversion per piece would start the resampler afresh each time).
    QWaveFormat from{};
    WaveFormatPCM(from, int32_t(vi->rate), vi->channels, 16);
    if (of->linkConvOf == 0) {
      WaveConvertInit(of->linkConv, &from, &of->pcmFormat, true);
      of->linkConvOf = bitstream + 1;
    }
    uint32_t needed = 0;
    if (acmStreamSize(of->linkConv.handle, uint32_t(got), &needed, ACM_STREAMSIZEF_SOURCE) != 0 ||
        needed > uint32_t(INT32_MAX))
      return ErrRaise(ERR_SND, errc::snd::kConversion, kLoc + 3);
    if (needed == 0) continue;
    _memalloc_(&converted, int32_t(needed), kLoc + 5, MEM_BLOCK, "FF_OGG.OggLoad.converted");
    int32_t produced = 0;
    WaveConvert(of->linkConv, piece, converted, &of->pcmFormat, &from, produced, int32_t(needed), int32_t(got));
    Deliver_(of, snd, converted, produced / align * align, room);
  }
  MemFree(&converted);
  MemFree(&piece);
}

// What a walk over the file's pages finds before the decoder opens it.
struct OggPages_ {
  bool opus = false;         // the first stream holds Opus sound
  bool cut = false;          // the file ends inside a page, or a stream has no last page
  bool damaged = false;      // bytes that start no page, or pages missing from a stream
  int64_t damagedAfter = 0;  // the granule position of the last whole page before that
};

// Walks the page headers (27 bytes, the segment table) from page to page;
// the pages' bodies are not read, so this costs a read per page.
OggPages_ WalkPages_(const std::string& name) {
  OggPages_ w;
  int32_t fh = 0;
  // A file that cannot be opened is the decoder's to refuse.
  ProtectedKeep([&] { FOpen(fh, name, FM_READ); });
  if (!ErrNone()) {
    ErrClear();
    return w;
  }
  struct Closer {
    int32_t fh;
    ~Closer() { FClose(fh); }
  } closer{fh};
  const int64_t size = FSize(fh);
  struct Stream {
    uint32_t serial, sequence;
    bool ended;
  };
  std::vector<Stream> streams;
  int64_t lastGranule = 0;
  auto damage = [&] {
    if (!w.damaged) w.damagedAfter = lastGranule;
    w.damaged = true;
  };
  uint8_t h[27 + 255];
  std::vector<uint8_t> buf;
  for (int64_t pos = 0; pos < size;) {
    int64_t done = 0;
    FSeek(fh, pos);
    FReadSome(fh, h, sizeof h, done);
    // Not an Ogg file at all: the decoder says so.
    if (pos == 0 && (done < 4 || std::memcmp(h, "OggS", 4) != 0)) return w;
    if (done >= 4 && std::memcmp(h, "OggS", 4) == 0 && (done < 27 || h[4] == 0)) {
      if (done < 27 || done < 27 + h[26]) {
        w.cut = true;
        break;
      }
      int64_t body = 0;
      for (int i = 0; i < h[26]; ++i) body += h[27 + i];
      const int64_t next = pos + 27 + h[26] + body;
      if (next > size) {
        w.cut = true;
        break;
      }
      const uint32_t serial = GetLE32(h + 14), sequence = GetLE32(h + 18);
      auto s = std::find_if(streams.begin(), streams.end(), [&](const Stream& t) { return t.serial == serial; });
      if (s == streams.end()) {
        if (streams.empty() && body >= 8) {
          char head[8] = {};
          int64_t got = 0;
          FSeek(fh, pos + 27 + h[26]);
          FReadSome(fh, head, 8, got);
          w.opus = got == 8 && std::memcmp(head, "OpusHead", 8) == 0;
        }
        streams.push_back({serial, sequence, false});
      } else {
        if (sequence != s->sequence + 1) damage();
        s->sequence = sequence;
        if ((h[5] & 4) != 0) s->ended = true;
      }
      const int64_t granule = int64_t(GetLE32(h + 6)) | (int64_t(GetLE32(h + 10)) << 32);
      if (granule > 0 && !w.damaged) lastGranule = granule;
      pos = next;
      continue;
    }
    // No page here: damage; the next page, wherever it starts, goes on.
    damage();
    const int64_t kPiece = 1 << 16;
    int64_t found = -1;
    for (int64_t at = pos + 1; at < size && found < 0; at += kPiece - 3) {
      buf.resize(size_t(kPiece));
      FSeek(fh, at);
      FReadSome(fh, buf.data(), kPiece, done);
      for (int64_t k = 0; k + 4 <= done; ++k)
        if (std::memcmp(buf.data() + k, "OggS", 4) == 0) {
          found = at + k;
          break;
        }
      if (done < kPiece) break;
    }
    if (found < 0) break;
    pos = found;
  }
  for (const Stream& s : streams)
    if (!s.ended) w.cut = true;
  return w;
}

// Says what the walk found missing: where the sound ends or is damaged.
void TellDamage_(const OggPages_& w, QOggFile* of) {
  const double rate = of->pcmFormat.samplesPerSec;
  if (rate <= 0) return;
  of->damageTold = ToBool(w.damaged || w.cut);
  if (w.damaged)
    ErrDamageMsg("damaged data after " + SecondsText(w.damagedAfter / rate) + "; some sound is lost", kLoc + 15);
  else if (w.cut)
    ErrDamageMsg("data end early at " + SecondsText(of->totalSamples / rate), kLoc + 16);
}

// Opens the file anew: the stream stands at its first frame.
void Reopen_(QOggFile* of) {
  vorbis::ov_clear_2(of->file, of->vf);
  of->decoderOpen = kFalse;
  DropCarry_(of);
  CloseLinkConv_(of);
  std::memset(of->vf, 0, vorbis::kDecoderStateSize);
  of->position = 0;
  of->bitstream = 0;
  if (vorbis::ov_open_2(&of->file, of->fileName, of->vf, nullptr, 0) < 0)
    return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 4);
  of->decoderOpen = kTrue;
}

}  // namespace

ModuleSetting<int32_t> OggQualityValue = kOggDefaultQuality;

int32_t OggQuality(int32_t value) {
  if (value != UNDEF) OggQualityValue = std::clamp(value, 0, 100);
  return OggQualityValue;
}

void OggOpen(QOggFile* of, const std::string& name) {
  Routine("FF_OGG.OggOpen", [&] {
    CheckPtr(of);
    std::memset(of, 0, sizeof *of);
    if (name.size() >= size_t(kOggMaxName)) return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 10);
    const OggPages_ pages = WalkPages_(name);
    if (pages.opus)
      return ErrRaiseMsg(ERR_TEXT, "Cannot open movie file. It holds Ogg Opus sound; only Ogg Vorbis is read.",
                         kLoc + 17);
    _memalloc_(&of->vf, vorbis::kDecoderStateSize, kLoc + 11, MEM_BLOCK, "FF_OGG.OggOpen.oggF.vf");
    std::memset(of->vf, 0, vorbis::kDecoderStateSize);
    if (const int32_t r = vorbis::ov_open_2(&of->file, name.c_str(), of->vf, nullptr, 0); r < 0) {
      MemFree(&of->vf);
      const char* why = r == OV_ENOTVORBIS ? "it holds no Vorbis sound"
                        : r == OV_EREAD    ? "it cannot be read"
                                           : "it is damaged or cut short";
      ErrDetailNext(ERR_MVI, errc::mvi::kCannotOpen, name + ": " + why);
      return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 12);
    }
    of->decoderOpen = kTrue;
    MonSetCleanup([of] {
      vorbis::ov_clear_2(of->file, of->vf);
      std::memset(of, 0, sizeof *of);
    });
    const vorbis_info* vi = ov_info(Vf(of), -1);
    if (vi == nullptr || vi->rate <= 0 || vi->channels <= 0 || vi->channels > 255 || vi->rate > 0x7FFFFFFF / 1024)
      return ErrRaise(ERR_MVI, errc::mvi::kCannotOpen, kLoc + 13);
    WaveFormatPCM(of->pcmFormat, int32_t(vi->rate), vi->channels, 16);
    int64_t total = 0;
    const int links = int(ov_streams(Vf(of)));
    for (int i = 0; i < links; ++i) total += LinkFrames_(Vf(of), i, of->pcmFormat.samplesPerSec);
    of->totalSamples = int32_t(std::min<int64_t>(total, INT32_MAX));
    std::memcpy(of->fileName, name.c_str(), name.size() + 1);
    TellDamage_(pages, of);
    MonSetCleanup(nullptr);
    ErrRaise(ERR_MVI, 0, kLoc + 14);
  });
}

void OggSeek(QOggFile* of, int32_t position) {
  Routine("FF_OGG.OggSeek", [&] {
    CheckPtr(of);
    if (!of->decoderOpen || position < 0 || position > of->totalSamples || position == of->position) return;
    // The decoder's own seek (ov_pcm_seek) overruns a buffer inside libogg
    // on some damaged files: a seek decodes from the start or from where the
    // stream stands and drops what lies before the position, which also
    // lands exactly on it (no frame early or late).
    if (position < of->position) Reopen_(of);
    const int32_t align = of->pcmFormat.blockAlign;
    Qsnd skip{};
    while (of->position < position) {
      const int32_t n = std::min(position - of->position, kSkipPiece);
      _sndalloc_(skip, n * align, kLoc + 21, "FF_OGG.OggSeek.skip");
      skip.samples = 0;
      Fill_(of, &skip, n * align);
      if (skip.samples == 0) break;
      of->position += skip.samples;
    }
    if (MemIsTracked(&skip.SndData)) SndFree(skip);
    ErrRaise(ERR_MVI, 0, kLoc + 20);
  });
}

void OggLoad(QOggFile* of, Qsnd* snd, int32_t position, int32_t flags, int32_t count) {
  Routine("FF_OGG.OggLoad", [&] {
    CheckPtr(of);
    CheckPtr(snd);
    if (!of->decoderOpen) MonFail();
    if ((flags & 1) == 0 || position != of->position) OggSeek(of, position);
    const int32_t align = of->pcmFormat.blockAlign;
    // A position the stream cannot stand at delivers nothing rather than
    // the sound of another place.
    const bool placed = position == of->position;
    count = std::clamp<int32_t>(count, 0, int32_t(std::min<int64_t>(INT32_MAX / align, 1 << 24)));
    snd->samples = 0;
    _sndalloc_(*snd, std::max(count, 1) * align, kLoc + 30, "FF_OGG.OggLoad.snd");
    snd->samples = 0;
    snd->format = of->pcmFormat;
    if (!placed || count == 0) return ErrRaise(ERR_MVI, 0, kLoc + 31);
    Fill_(of, snd, count * align);
    of->position += snd->samples;
    ErrRaise(ERR_MVI, 0, kLoc + 34);
  });
}

void OggCreate(QOggFile* of, const std::string& name) {
  Routine("FF_OGG.OggCreate", [&] {
    CheckPtr(of);
    std::memset(of, 0, sizeof *of);
    if (name.empty() || name.size() >= size_t(kOggMaxName))
      return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 40);
    of->writing = kTrue;
    of->quality = OggQualityValue;
    std::memcpy(of->fileName, name.c_str(), name.size() + 1);
    ErrRaise(ERR_MVI, 0, kLoc + 41);
  });
}

void OggSave(QOggFile* of, Qsnd* snd) {
  Routine("FF_OGG.OggSave", [&] {
    CheckPtr(of);
    CheckPtr(snd);
    // Nothing to code creates nothing: the file comes with the first sound.
    if (!of->writing || snd->samples <= 0 || snd->SndData == nullptr) return;
    if (!of->encoderCreated) {
      const QWaveFormat& f = snd->format;
      if (f.samplesPerSec == 0 || f.channels == 0 || f.channels > 255)
        return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 50);
      if (FileExists(of->fileName)) FDelete(of->fileName);
      if (vorbis::ov_create(&of->vf, of->fileName, int32_t(f.samplesPerSec), f.channels,
                              float(of->quality) / 100.0f) == 0)
        return ErrRaise(ERR_MVI, errc::mvi::kCannotCreate, kLoc + 51);
      // The encoder takes 16-bit samples at the first sound's rate and channels.
      WaveFormatPCM(of->pcmFormat, int32_t(f.samplesPerSec), f.channels, 16);
      of->encoderCreated = kTrue;
    }
    bool written = true;
    if (WaveFormatDiffers(snd->format, of->pcmFormat)) {
      Qsnd conv{};
      SndConvert(*snd, conv, of->pcmFormat);
      written = vorbis::ov_write(of->vf, conv.SndData, int64_t(conv.samples) * of->pcmFormat.blockAlign);
      of->position += conv.samples;
      SndFree(conv);
    } else {
      written = vorbis::ov_write(of->vf, snd->SndData, int64_t(snd->samples) * of->pcmFormat.blockAlign);
      of->position += snd->samples;
    }
    if (!written) return ErrRaise(ERR_FILE, errc::file::kCannotWrite, kLoc + 52);
    ErrRaise(ERR_MVI, 0, kLoc + 53);
  });
}

void OggClose(QOggFile* of) {
  Routine("FF_OGG.OggClose", [&] {
    CheckPtr(of);
    bool written = true;
    if (of->encoderCreated) written = vorbis::ov_close(of->vf);
    if (of->decoderOpen) vorbis::ov_clear_2(of->file, of->vf);
    if (!of->writing && of->vf != nullptr) MemFree(&of->vf);
    DropCarry_(of);
    CloseLinkConv_(of);
    std::memset(of, 0, sizeof *of);
    if (!written) return ErrRaise(ERR_FILE, errc::file::kCannotWrite, kLoc + 60);
    ErrRaise(ERR_MVI, 0, kLoc + 61);
  });
}

void OggInfo(const std::string& name, QffInfo* info) {
  Routine("FF_OGG.OggInfo", [&] {
    CheckPtr(info);
    int32_t fh = 0;
    FOpen(fh, name, FM_READ);
    info->fileSize = FSize(fh);
    FClose(fh);
    auto of = std::make_unique<QOggFile>();
    OggOpen(of.get(), name);
    QffMedia& m = info->media;
    m.storedFormat = of->pcmFormat;
    m.pcmFormat = of->pcmFormat;
    m.hasSound = ToBool(of->totalSamples > 0);
    m.sampleFrames = of->totalSamples;
    m.audioName = "Ogg Vorbis audio codec";
    m.soundReadable = m.hasSound;
    OggClose(of.get());
    ErrRaise(ERR_MVI, 0, kLoc + 62);
  });
}


// --- the format ---------------------------------------------------------------------

namespace {
constexpr QffRow kOggRow = {19, 0x14, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"};
constexpr QffMovieModule kOggModule = {
    .recordSize = int32_t(sizeof(QOggFile)),
    .slot = [](Qmvi* m) { return reinterpret_cast<void**>(&m->mf.OGG); },
    .openTag = "ConForm.MviOpen.mf.OGG",
    .createTag = "ConForm.MviCreate.mf.OGG",
    .open = [](void* r, const std::string& name) { OggOpen(static_cast<QOggFile*>(r), name); },
    .sndLoad = [](void* r, Qsnd* snd, int32_t pos, int32_t flags, int32_t count) { OggLoad(static_cast<QOggFile*>(r), snd, pos, flags, count); },
    .create = [](void* r, const std::string& name, double rate, int32_t interleave, int32_t expected) {
      OggCreate(static_cast<QOggFile*>(r), name); (void)rate; (void)interleave; (void)expected;
    },
    .sndSave = [](void* r, Qsnd* snd) { OggSave(static_cast<QOggFile*>(r), snd); },
    .close = [](void* r) { OggClose(static_cast<QOggFile*>(r)); },
    .views =
        [](Qmvi* m, void* r) {
          const QOggFile* of = static_cast<const QOggFile*>(r);
          m->frameCount = &of->frameCount;
          m->curFrame = &of->curFrame;
          m->sndPos = &of->position;
          m->writing = &of->writing;
          m->palChanged = &of->palChanged;
        },
};

// The encoder's quality, taken only with the Ogg quality switch; the
// settings show no options for Ogg.
constexpr QffOptions kOggOptions = {
    .setQuality = [](QffSave* s, int32_t v) { if (FFOggQualityEnabled()) s->oggQuality = v; },
    .prepare = [](QffSave* s, int32_t, int32_t, int32_t, int32_t stored) { s->quality = s->oggQuality; return stored; },
    // Every run starts from the default, so one run's choice does not carry
    // over to the next.
    .handOver = [](const QffSave& s) { OggQuality(s.quality == UNDEF ? kOggDefaultQuality : s.quality); },
    .hidden = true,
};
}  // namespace

extern const QffFormat kFormatOgg;
const QffFormat kFormatOgg = {
    .id = FF_OGG,
    .read = &kOggRow,
    .write = &kOggRow,
    .storedDepth = {0, 0, 0, 0, 0, 0},
    .kind = QffKind::Movie,
    .info = OggInfo,
    .movie = &kOggModule,
    .options = &kOggOptions,
    .name = "ogg",
    .summary = "Ogg Vorbis sound",
    .noWaveFormat = true,
};

}  // namespace zelo
