// The AVI file service calls: objects, reference counts, stream access.
// Parsing is in avi_read.cpp, writing in avi_write.cpp, frame decoding in
// avi_frames.cpp and compressing streams in avi_compress.cpp.
#include "platform/avifile.h"

#include <algorithm>
#include <cstring>

#include "foundation/basic.h"
#include "platform/avi_internal.h"
#include "platform/avlog.h"
#include "platform/vcm.h"

namespace zelo::vfw {

// CLSID values are compared through operator== below: AVIFileOpen accepts the first two as
// handlers, and AVIMakeCompressedStream accepts only the second.
const CLSID CLSID_AVIFile = {0x00020000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_AVICmpStream = {0x00020001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_ACMCmpStream = {0x0002000F, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Equal only when all four parts match; the eight data4 bytes are compared in one memcmp.
bool operator==(const CLSID& a, const CLSID& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, 8) == 0;
}

namespace {

// Counts AVIFileInit calls not yet matched by AVIFileExit. Only the first Init quiets the log, and
// Exit never takes the count below zero.
int gInitCount = 0;

// Takes ownership of io. If parsing fails, the unique_ptr destroys the half-built AviFile together
// with its stream, and *file keeps whatever the caller had set, which is nullptr in both callers.
HRESULT OpenParsed(PAVIFILE* file, std::unique_ptr<riff::Stream> io) {
  auto f = std::make_unique<AviFile>();
  f->io = std::move(io);
  HRESULT r = avi::ParseFile(*f);
  if (r != AVIERR_OK) return r;
  *file = f.release();
  return AVIERR_OK;
}

// Each stream handle holds one reference to its file, so the file outlives every handle.
// AVIStreamRelease gives that reference back through avi::ReleaseFile.
AviStream* NewStream(AviFile* f, avi::StreamData* data) {
  auto* s = new AviStream;
  s->file = f;
  s->data = data;
  avi::AddRef(f);
  return s;
}

// The stream a compressing stream writes into, or the stream itself.
AviStream* Target(AviStream* s) { return s->source != nullptr ? s->source : s; }

}  // namespace

namespace avi {

void AddRef(AviFile* f) { ++f->refs; }

// On the last reference a written file is completed by FinishFile. The file is deleted even when
// FinishFile fails, and that error is returned.
HRESULT ReleaseFile(AviFile* f) {
  if (f == nullptr) return AVIERR_BADHANDLE;
  if (--f->refs > 0) return AVIERR_OK;
  HRESULT r = AVIERR_OK;
  if (f->writing) r = FinishFile(*f);
  delete f;
  return r;
}

}  // namespace avi

// Only the first call quiets the log. Later calls just count up.
void AVIFileInit() {
  if (gInitCount++ == 0) av::QuietLog();
}

void AVIFileExit() {
  if (gInitCount > 0) --gInitCount;
}

// Checks run in this order: pointer arguments, handler, then mode. *file is cleared first, so
// every failure after that returns with it null. A null handler is accepted like the two named
// ones.
HRESULT AVIFileOpen(PAVIFILE* file, const char* name, uint32_t mode, const CLSID* handler) {
  if (file == nullptr || name == nullptr) return AVIERR_BADPARAM;
  *file = nullptr;
  av::QuietLog();
  if (handler != nullptr && !(*handler == CLSID_AVIFile) && !(*handler == CLSID_AVICmpStream))
    return AVIERR_UNSUPPORTED;
  if (mode & OF_CREATE) {
    // OF_CREATE alone is refused: a created file must also carry OF_WRITE or OF_READWRITE.
    if ((mode & (OF_WRITE | OF_READWRITE)) == 0) return AVIERR_BADFLAGS;
    auto io = riff::StdFile::Create(name);
    if (!io) return AVIERR_FILEOPEN;
    auto f = std::make_unique<AviFile>();
    f->writing = true;
    // f->file and the writer both refer to the StdFile object itself. Moving the unique_ptr into
    // f->io on the next lines leaves that object in place, so both stay valid.
    f->file = io.get();
    f->w = std::make_unique<riff::Writer>(*io);
    f->io = std::move(io);
    *file = f.release();
    return AVIERR_OK;
  }
  if (mode & (OF_WRITE | OF_READWRITE)) return AVIERR_UNSUPPORTED;  // no editing in place
  // Reached only with no write bits set, so an existing file is always opened read only.
  auto io = riff::StdFile::OpenRead(name);
  if (!io) return AVIERR_FILEOPEN;
  return OpenParsed(file, std::move(io));
}

HRESULT AVIFileOpenMemory(PAVIFILE* file, const void* data, int64_t size) {
  // A null data pointer is accepted only with size 0, which gives an empty image that the parser
  // then judges.
  if (file == nullptr || (data == nullptr && size != 0) || size < 0) return AVIERR_BADPARAM;
  *file = nullptr;
  av::QuietLog();
  return OpenParsed(file, std::make_unique<riff::MemoryStream>(data, size));
}

HRESULT AVIFileRelease(PAVIFILE file) { return avi::ReleaseFile(file); }

// Builds the result in a zeroed local and copies at most size bytes, so a caller with a shorter
// structure gets a prefix. Timing starts from the main header: usPerFrame 40000 gives dwScale
// 40000 and dwRate 1000000, which is 25 frames a second.
HRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, int32_t size) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  if (info == nullptr || size < 0) return AVIERR_BADPARAM;
  AVIFILEINFO fi{};
  if (file->writing) avi::CompressSync(*file);  // lengths count what compressors hold
  const AviFile& f = *file;
  fi.dwStreams = uint32_t(f.streams.size());
  fi.dwCaps = f.writing ? AVIFILECAPS_CANWRITE : AVIFILECAPS_CANREAD;
  fi.dwFlags = f.writing ? AVIF_HASINDEX : f.avihFlags;
  fi.dwMaxBytesPerSec = f.maxBytesPerSec;
  fi.dwSuggestedBufferSize = f.avihBuffer;
  fi.dwWidth = f.avihWidth;
  fi.dwHeight = f.avihHeight;
  fi.dwScale = f.usPerFrame;
  fi.dwRate = f.usPerFrame ? 1000000 : 0;
  // Video streams keep overriding scale, rate and length while fi.dwLength is still 0, so the
  // first video stream with a nonzero length wins. The suggested buffer becomes the largest over
  // all streams.
  for (const auto& s : f.streams) {
    const AVISTREAMINFO& si = s->info;
    // For a file being written, info.dwLength was zeroed at creation, so the count of samples
    // written so far is used instead.
    uint32_t length = f.writing ? uint32_t(s->length) : si.dwLength;
    fi.dwSuggestedBufferSize = std::max(fi.dwSuggestedBufferSize, si.dwSuggestedBufferSize);
    if (si.fccType == streamtypeVIDEO && fi.dwLength == 0) {
      fi.dwScale = si.dwScale;
      fi.dwRate = si.dwRate;
      fi.dwLength = length;
      // Size comes from the first stream's BITMAPINFOHEADER only when the main header gave no
      // width. abs() covers negative heights, which top-down DIBs use.
      if (fi.dwWidth == 0 && s->format.size() >= 40) {
        BITMAPINFOHEADER h = GetInfoHeader(s->format.data());
        fi.dwWidth = uint32_t(std::abs(int64_t(h.biWidth)));
        fi.dwHeight = uint32_t(std::abs(int64_t(h.biHeight)));
      }
    }
  }
  std::strcpy(fi.szFileType, "AVI file");
  // Truncates to the caller's size, which can be smaller than the structure.
  std::memcpy(info, &fi, size_t(std::min<int32_t>(size, sizeof fi)));
  return AVIERR_OK;
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, FOURCC type, int32_t index) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  if (stream == nullptr) return AVIERR_BADPARAM;
  *stream = nullptr;
  // n counts only streams of the wanted type, and type 0 matches every stream. A negative index
  // never matches, so it gives AVIERR_NODATA. Each successful call makes a new handle with its own
  // file reference.
  int32_t n = 0;
  for (auto& s : file->streams) {
    if (type != 0 && s->info.fccType != type) continue;
    if (n++ == index) {
      *stream = NewStream(file, s.get());
      return AVIERR_OK;
    }
  }
  return AVIERR_NODATA;
}

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  if (stream == nullptr || info == nullptr) return AVIERR_BADPARAM;
  *stream = nullptr;
  // Streams can be added only to files opened with OF_CREATE. An earlier write error on the file
  // is returned as it stands.
  if (!file->writing) return AVIERR_READONLY;
  if (file->error != AVIERR_OK) return file->error;
  if (int(file->streams.size()) >= avi::kMaxStreams) return AVIERR_UNSUPPORTED;
  // The header space is reserved when the first chunk is written: frames a
  // compressor still holds go first, as they would have on one thread.
  if (HRESULT r = avi::CompressSync(*file); r != AVIERR_OK) return r;
  auto data = std::make_unique<avi::StreamData>();
  data->info = *info;
  // Forces a terminator, so a 64-byte name without one is cut to 63 characters.
  data->info.szName[sizeof data->info.szName - 1] = '\0';
  data->name = data->info.szName;
  // The length is counted as samples are written (StreamData::length), not taken from the caller.
  data->info.dwLength = 0;
  data->number = int(file->streams.size());
  // The stream is appended before the header room check and popped if the check fails, so a
  // refused stream leaves the file unchanged.
  file->streams.push_back(std::move(data));
  if (HRESULT r = avi::CheckHeaderRoom(*file); r != AVIERR_OK) {
    file->streams.pop_back();
    return r;
  }
  *stream = NewStream(file, file->streams.back().get());
  return AVIERR_OK;
}

HRESULT AVIFileWriteData(PAVIFILE file, FOURCC ckid, const void* data, int32_t size) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  if (size < 0 || (data == nullptr && size > 0)) return AVIERR_BADPARAM;
  if (!file->writing) return AVIERR_READONLY;
  // A LIST chunk must hold at least its four-byte list type.
  if (ckid == riff::kLIST && size < 4) return AVIERR_BADSIZE;
  if (HRESULT r = avi::CompressSync(*file); r != AVIERR_OK) return r;  // as for a new stream
  avi::ExtraChunk c{ckid, {}};
  // The bytes are copied here and kept until the file is completed.
  c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  file->extras.push_back(std::move(c));
  if (HRESULT r = avi::CheckHeaderRoom(*file); r != AVIERR_OK) {
    file->extras.pop_back();
    return r;
  }
  return AVIERR_OK;
}

HRESULT AVIFileReadData(PAVIFILE file, FOURCC ckid, void* data, int32_t* size) {
  if (file == nullptr) return AVIERR_BADHANDLE;
  // With data null, the value in *size is not read, only written.
  if (size == nullptr || (data != nullptr && *size < 0)) return AVIERR_BADPARAM;
  const riff::Chunk* found = nullptr;
  uint32_t wantType = 0;
  if (ckid == riff::kLIST && data != nullptr && *size >= 4)
    wantType = GetLE32(static_cast<const uint8_t*>(data));
  // A LIST of no named type is the INFO list if there is one.
  for (uint32_t type : {wantType ? wantType : riff::FourCC("INFO"), wantType}) {
    for (const auto& c : file->dataChunks) {
      if (c.id == ckid && (ckid != riff::kLIST || type == 0 || c.type == type)) {
        found = &c;
        break;
      }
    }
    if (found) break;
  }
  if (found == nullptr) {
    if (data == nullptr) *size = 0;
    return AVIERR_NODATA;
  }
  // The chunk size is clamped to fit the int32_t in *size.
  int64_t avail = std::min<int64_t>(found->avail, INT32_MAX);
  if (data == nullptr) {
    *size = int32_t(avail);
    return AVIERR_OK;
  }
  int64_t n = std::min<int64_t>(avail, *size);
  riff::Reader r(*file->io);
  if (!r.Read(*found, 0, data, n)) return AVIERR_FILEREAD;
  *size = int32_t(avail);
  return n < avail ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

HRESULT AVIStreamRelease(PAVISTREAM stream) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (--stream->refs > 0) return AVIERR_OK;
  HRESULT r = AVIERR_OK;
  // A compressing stream flushes what its compressor holds while its source is still alive. It
  // then leaves the file's compressing list and drops the source reference taken in
  // AVIMakeCompressedStream. The first error met is the one returned.
  if (stream->source != nullptr) {
    r = avi::CompressFlush(*stream);
    stream->encoder.reset();
    std::erase(stream->file->compressing, stream);
    HRESULT r2 = AVIStreamRelease(stream->source);
    if (r == AVIERR_OK) r = r2;
  }
  // Gives back the file reference that NewStream took.
  HRESULT r3 = avi::ReleaseFile(stream->file);
  if (r == AVIERR_OK) r = r3;
  delete stream;
  return r;
}

HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, int32_t size) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (info == nullptr || size < 0) return AVIERR_BADPARAM;
  if (stream->file->writing) avi::CompressSync(*stream->file);
  // A compressing stream reports the info of the stream it writes into.
  const AviStream* t = Target(stream);
  AVISTREAMINFO si = t->data->info;
  if (t->file->writing) si.dwLength = uint32_t(t->data->length);
  std::memcpy(info, &si, size_t(std::min<int32_t>(size, sizeof si)));
  return AVIERR_OK;
}

int32_t AVIStreamLength(PAVISTREAM stream) {
  if (stream == nullptr) return -1;
  if (stream->file->writing) avi::CompressSync(*stream->file);
  const AviStream* t = Target(stream);
  // Written lengths are 64-bit and clamped to the int32_t result.
  if (t->file->writing) return int32_t(std::min<int64_t>(t->data->length, INT32_MAX));
  return int32_t(t->data->info.dwLength);
}

HRESULT AVIStreamGetDamage(PAVISTREAM stream, AVISTREAMDAMAGE* damage) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (damage == nullptr) return AVIERR_BADPARAM;
  const AviStream* t = Target(stream);
  *damage = AVISTREAMDAMAGE{t->data->declared, t->file->cut, t->file->skipped};
  // For a written file the reader's damage data is replaced: the declared length is what has been
  // written, with no damage flags.
  if (t->file->writing) *damage = AVISTREAMDAMAGE{t->data->length, false, false};
  return AVIERR_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM stream, int32_t /*pos*/, void* format, int32_t* size) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (size == nullptr || (format != nullptr && *size < 0)) return AVIERR_BADPARAM;
  // A compressing stream reports the uncompressed input format set on it, not the compressed
  // format of its source.
  const std::vector<uint8_t>& f =
      stream->source != nullptr ? stream->inputFormat : stream->data->format;
  if (f.empty()) {
    *size = 0;
    return AVIERR_NODATA;
  }
  if (format == nullptr) {
    *size = int32_t(f.size());
    return AVIERR_OK;
  }
  int32_t n = std::min<int32_t>(*size, int32_t(f.size()));
  std::memcpy(format, f.data(), size_t(n));
  *size = n;
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t /*pos*/, const void* format, int32_t size) {
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (format == nullptr || size <= 0 || size > avi::kMaxFormatBytes) return AVIERR_BADPARAM;
  if (!stream->file->writing) return AVIERR_READONLY;
  // Compressing streams handle their input format themselves, before any sync.
  if (stream->source != nullptr) return avi::CompressSetFormat(*stream, format, size);
  if (HRESULT r = avi::CompressSync(*stream->file); r != AVIERR_OK) return r;  // as for a new stream
  avi::StreamData& s = *stream->data;
  const auto* p = static_cast<const uint8_t*>(format);
  // Once the stream has data or a chunk id, only an identical format is accepted.
  if (s.length > 0 || s.chunkId != 0) {
    // Format changes inside a stream are not supported; the same format again is fine.
    if (s.format.size() == size_t(size) && std::memcmp(s.format.data(), p, size_t(size)) == 0)
      return AVIERR_OK;
    return AVIERR_UNSUPPORTED;
  }
  if (s.info.fccType == streamtypeVIDEO && size < kInfoHeaderSize) return AVIERR_BADFORMAT;
  // The old format is kept so that it can be restored if the header no longer fits.
  std::vector<uint8_t> old = std::move(s.format);
  s.format.assign(p, p + size);
  if (HRESULT r = avi::CheckHeaderRoom(*stream->file); r != AVIERR_OK) {
    s.format = std::move(old);
    return r;
  }
  return AVIERR_OK;
}

HRESULT AVIStreamRead(PAVISTREAM stream, int32_t start, int32_t count, void* buffer,
                      int32_t bufferSize, int32_t* bytes, int32_t* samples) {
  // Outputs are zeroed first, so every early return leaves them at 0.
  if (bytes) *bytes = 0;
  if (samples) *samples = 0;
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (stream->file->writing) return AVIERR_UNSUPPORTED;
  if (start < 0 || (count < 0 && count != AVISTREAMREAD_CONVENIENT) ||
      (buffer != nullptr && bufferSize < 0))
    return AVIERR_BADPARAM;
  const avi::StreamData& s = *stream->data;
  riff::Stream& io = *stream->file->io;
  int64_t length = s.info.dwLength;
  if (start >= length || count == 0) return AVIERR_OK;
  // With no buffer, room is effectively unlimited, so the call only measures what count would
  // need.
  int64_t room = buffer != nullptr ? bufferSize : INT32_MAX;

  if (s.sampleSize == 0) {
    // One chunk per sample: whole chunks while they fit. CONVENIENT reads
    // one picture, or as much variable-size sound as fits.
    bool audio = s.info.fccType == streamtypeAUDIO;
    // For CONVENIENT, video reads one frame. Sound asks for every remaining chunk, so room alone
    // limits it.
    int64_t want = count != AVISTREAMREAD_CONVENIENT ? count : audio ? length : 1;
    int64_t got = 0, used = 0;
    for (int64_t i = start; i < length && got < want; ++i) {
      const avi::IndexEntry& e = s.index[size_t(i)];
      // If the first chunk does not fit, its size is reported with AVIERR_BUFFERTOOSMALL. A later
      // chunk that does not fit just ends the read. Example: room 100 with chunks of 60 and 50
      // bytes reads one chunk, giving bytes 60 and samples 1.
      if (used + e.size > room) {
        if (got == 0) {
          if (bytes) *bytes = int32_t(std::min<uint32_t>(e.size, INT32_MAX));
          return AVIERR_BUFFERTOOSMALL;
        }
        break;
      }
      // Zero-size chunks, such as empty frames, count as samples without any read.
      if (buffer != nullptr && e.size > 0 &&
          !io.ReadAt(e.pos, static_cast<uint8_t*>(buffer) + used, e.size))
        return AVIERR_FILEREAD;
      used += e.size;
      ++got;
    }
    if (bytes) *bytes = int32_t(used);
    if (samples) *samples = int32_t(got);
    return AVIERR_OK;
  }

  // Fixed-size samples laid across chunks.
  int64_t ss = s.sampleSize;
  int64_t avail = length - start;
  int64_t n;
  // CONVENIENT with a buffer reads as many whole samples as fit. Without a buffer it measures
  // everything to the end.
  if (count == AVISTREAMREAD_CONVENIENT)
    n = buffer != nullptr ? std::min(avail, room / ss) : avail;
  else
    n = std::min<int64_t>(avail, count);
  if (buffer != nullptr && n * ss > room) n = room / ss;
  // Keeps n * ss within int32_t for *bytes.
  n = std::min<int64_t>(n, INT32_MAX / ss);
  // n is 0 only when the buffer is smaller than one sample. Example: ss 4 with room 3 reports 4
  // bytes needed.
  if (n <= 0) {
    if (bytes) *bytes = int32_t(ss);
    return AVIERR_BUFFERTOOSMALL;
  }
  if (buffer != nullptr) {
    // byteStart holds each chunk's starting offset in the stream's bytes. upper_bound minus one
    // picks the last chunk that starts at or before from. Example: starts {0, 1000, 2500} with
    // from 1200 gives chunk 1, with within 200.
    int64_t from = start * ss, todo = n * ss;
    auto* out = static_cast<uint8_t*>(buffer);
    // The chunk holding the first byte.
    size_t i = size_t(std::upper_bound(s.byteStart.begin(), s.byteStart.end(), from) -
                      s.byteStart.begin()) - 1;
    while (todo > 0 && i < s.index.size()) {
      const avi::IndexEntry& e = s.index[i];
      int64_t within = from - s.byteStart[i];
      int64_t part = std::min<int64_t>(int64_t(e.size) - within, todo);
      // A chunk with nothing left at this offset, such as an empty one, is stepped over.
      if (part > 0) {
        if (!io.ReadAt(e.pos + within, out, part)) return AVIERR_FILEREAD;
        out += part;
        from += part;
        todo -= part;
      }
      ++i;
    }
    // The index ran out before every requested byte was found.
    if (todo > 0) return AVIERR_FILEREAD;
  }
  if (bytes) *bytes = int32_t(n * ss);
  if (samples) *samples = int32_t(n);
  return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t count, const void* buffer,
                       int32_t bufferSize, uint32_t flags, int32_t* samplesWritten,
                       int32_t* bytesWritten) {
  if (samplesWritten) *samplesWritten = 0;
  if (bytesWritten) *bytesWritten = 0;
  if (stream == nullptr) return AVIERR_BADHANDLE;
  if (!stream->file->writing) return AVIERR_READONLY;
  if (bufferSize < 0 || (buffer == nullptr && bufferSize > 0) || count < 0)
    return AVIERR_BADPARAM;
  AviFile& f = *stream->file;
  if (f.error != AVIERR_OK) return f.error;
  // A compressing stream hands the write to its compressor before any format, start or size check
  // here.
  if (stream->source != nullptr)
    return avi::CompressWrite(*stream, start, buffer, bufferSize, samplesWritten, bytesWritten);
  avi::StreamData& s = *stream->data;
  const bool video = s.info.fccType == streamtypeVIDEO;
  // What a compressor still holds comes first, as if it had written at once:
  // sound waits for it in memory, other writes wait here.
  const bool hold = !video && avi::MustHold(f);
  if (!hold)
    if (HRESULT r = avi::CompressSync(f); r != AVIERR_OK) return r;

  if (s.format.empty()) return AVIERR_BADFORMAT;
  // Samples may only be appended; a negative start also appends. Example: with length 10 and
  // nothing held, start 5 is refused, while start 10 and start -1 are accepted.
  if (start >= 0 && start < s.length + s.held) return AVIERR_BADPARAM;  // no rewriting
  // Video takes one frame per call. Example: start 13 at length 10 first writes three empty
  // non-key frames.
  if (video) {
    if (count != 1) return AVIERR_BADPARAM;
    // A gap before start becomes empty frames.
    for (int64_t gap = start - s.length; gap > 0; --gap)
      if (HRESULT r = avi::WriteChunk(f, s, nullptr, 0, false, 1); r != AVIERR_OK) return r;
  } else if (s.info.dwSampleSize > 0) {
    // Fixed-size sound must fill the buffer exactly: 1000 samples of 4 bytes need bufferSize 4000.
    if (int64_t(count) * s.info.dwSampleSize != bufferSize) return AVIERR_BADSIZE;
  } else if (count != 1) {
    return AVIERR_BADPARAM;
  }
  if (hold) {
    avi::Hold(f, s, buffer, uint32_t(bufferSize), (flags & AVIIF_KEYFRAME) != 0, count);
  } else if (HRESULT r = avi::WriteChunk(f, s, buffer, uint32_t(bufferSize),
                                         (flags & AVIIF_KEYFRAME) != 0, count);
             r != AVIERR_OK) {
    return r;
  }
  if (samplesWritten) *samplesWritten = count;
  if (bytesWritten) *bytesWritten = bufferSize;
  return AVIERR_OK;
}

// Only a raw video stream of a file being written can be wrapped. The wrapper shares the source's
// file and StreamData and takes its own file reference plus one on source. It joins the file's
// compressing list, from which AVIStreamRelease removes it.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source,
                                const AVICOMPRESSOPTIONS* options, const CLSID* handler) {
  if (compressed == nullptr || options == nullptr) return AVIERR_BADPARAM;
  *compressed = nullptr;
  if (source == nullptr) return AVIERR_BADHANDLE;
  if (handler != nullptr && !(*handler == CLSID_AVICmpStream)) return AVIERR_UNSUPPORTED;
  if (!source->file->writing || source->source != nullptr) return AVIERR_UNSUPPORTED;
  if (source->data->info.fccType != streamtypeVIDEO) return AVIERR_UNSUPPORTED;
  // Uncompressed FourCCs pass frames through without any compressor lookup.
  bool pass = IsUncompressedFourCC(options->fccHandler);
  if (!pass && !VideoCompressorExists(options->fccHandler)) return AVIERR_NOCOMPRESSOR;
  auto* s = NewStream(source->file, source->data);
  s->source = source;
  ++source->refs;
  s->options = *options;
  s->passThrough = pass;
  source->file->compressing.push_back(s);
  *compressed = s;
  return AVIERR_OK;
}

}  // namespace zelo::vfw
