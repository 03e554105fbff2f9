// Compressing streams: uncompressed DIB frames written to them come out as
// one compressed sample each in the stream below, in the same order.
#include <cstring>

#include "platform/avi_internal.h"
#include "platform/dib.h"
#include "platform/vcm.h"

namespace zelo::vfw::avi {
namespace {

// Writes one sample to the stream below; a null, zero-size write is an empty sample. framesOut
// counts only successful writes, and CompressFlush pads until it reaches framesIn.
HRESULT WriteBelow(AviStream& s, const uint8_t* data, int32_t size, bool key) {
  AviStream& below = *s.source;
  HRESULT r = WriteChunk(*below.file, *below.data, data, uint32_t(size), key, 1);
  if (r == AVIERR_OK) ++s.framesOut;
  return r;
}

// Writes the held writes whose frames are written (all: every one).
HRESULT WriteHeld(AviFile& f, bool all) {
  // Drains in the order given, stopping at the first write whose compressors have not yet finished
  // the frames given before it, so no later write overtakes it.
  while (!f.held.empty()) {
    HeldWrite& h = f.held.front();
    if (!all)
      for (const auto& [s, frames] : h.after)
        if (s->encoder && s->encoder->FramesDone() < frames) return AVIERR_OK;
    HRESULT r = WriteChunk(f, *h.data, h.bytes.data(), uint32_t(h.bytes.size()), h.key, h.samples);
    // The held count drops even when the write fails, because the entry is removed either way.
    h.data->held -= h.samples;
    f.held.pop_front();
    if (r != AVIERR_OK) return r;
  }
  return AVIERR_OK;
}

}  // namespace

HRESULT CompressSetFormat(AviStream& s, const void* format, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(format);
  // Once a format is set or frames are written, only a byte-identical format is accepted again.
  if (!s.inputFormat.empty() || s.framesIn > 0) {
    if (s.inputFormat.size() == size_t(size) && std::memcmp(s.inputFormat.data(), p, size_t(size)) == 0)
      return AVIERR_OK;
    return AVIERR_UNSUPPORTED;
  }
  AviStream& below = *s.source;
  // The stream below must not already hold samples.
  if (below.data->length > 0) return AVIERR_UNSUPPORTED;
  DibFormat in;
  if (!ParseDibFormat(p, size_t(size), in)) return AVIERR_BADFORMAT;
  const std::vector<uint8_t>* out;
  std::vector<uint8_t> same;
  if (s.passThrough) {
    // Pass-through takes only RGB or bitfield DIBs and gives the stream below the same format
    // bytes.
    if (in.compression != BI_RGB && in.compression != BI_BITFIELDS) return AVIERR_BADFORMAT;
    same.assign(p, p + size);
    out = &same;
  } else {
    HRESULT r = AVIERR_OK;
    const AVISTREAMINFO& info = below.data->info;
    s.encoder = VideoEncoder::Open(s.options, p, size_t(size), info.dwScale, info.dwRate, &r);
    if (!s.encoder) return r;
    // Each finished frame may release writes held for other streams; the callback keeps a
    // reference to the file, so the file must outlive the encoder.
    s.encoder->SetFrameDone([&f = *s.file] { return WriteHeld(f, false); });
    out = &s.encoder->OutputFormat();
  }
  HRESULT r = AVIStreamSetFormat(&below, 0, out->data(), int32_t(out->size()));
  if (r != AVIERR_OK) {
    // Dropping the encoder leaves inputFormat empty, so a later call can try again.
    s.encoder.reset();
    return r;
  }
  AVISTREAMINFO& info = below.data->info;
  info.fccHandler = s.passThrough ? FourCC("DIB ") : s.options.fccHandler;
  if (s.encoder) info.dwQuality = s.encoder->Quality();
  s.inputFormat.assign(p, p + size);
  return AVIERR_OK;
}

// A negative start appends; rewriting a frame already given is refused. With framesIn 3 and start
// 5, empty samples fill frames 3 and 4 before the new frame. When an encoder is present, its
// pending output is synced first so it lands before those gap samples.
HRESULT CompressWrite(AviStream& s, int32_t start, const void* data, int32_t size,
                      int32_t* samples, int32_t* bytes) {
  if (s.inputFormat.empty()) return AVIERR_BADFORMAT;
  if (start >= 0 && start < s.framesIn) return AVIERR_BADPARAM;
  // A gap before start becomes empty frames (the picture before repeats).
  if (start > s.framesIn && s.encoder)
    if (HRESULT r = CompressSync(*s.file); r != AVIERR_OK) return r;
  while (start > s.framesIn) {
    if (HRESULT r = WriteBelow(s, nullptr, 0, false); r != AVIERR_OK) return r;
    ++s.framesIn;
  }
  int64_t written = 0;
  HRESULT r;
  if (s.passThrough) {
    r = WriteBelow(s, static_cast<const uint8_t*>(data), size, true);
    written = size;
  } else {
    // The encoder may emit zero or several samples per call; written sums all of them.
    auto sink = [&](const uint8_t* d, int32_t n, bool key) {
      written += n;
      return WriteBelow(s, d, n, key);
    };
    r = s.encoder->Encode(static_cast<const uint8_t*>(data), size, sink);
    // A caller that asks for the bytes gets this frame's, from an encoder
    // on its own thread too.
    if (r == AVIERR_OK && bytes != nullptr) r = s.encoder->Sync(sink);
  }
  if (r != AVIERR_OK) return r;
  ++s.framesIn;
  if (samples) *samples = 1;
  if (bytes) *bytes = int32_t(written);
  return AVIERR_OK;
}

HRESULT CompressSync(AviFile& f) {
  for (AviStream* s : f.compressing) {
    // Once the file has an error, no stream is synced, and only the held writes are attempted.
    if (!s->encoder || f.error != AVIERR_OK) continue;
    HRESULT r = s->encoder->Sync(
        [s](const uint8_t* d, int32_t n, bool key) { return WriteBelow(*s, d, n, key); });
    if (r != AVIERR_OK) return r;
  }
  return WriteHeld(f, true);
}

// True when writes are already waiting, or when a compressor has finished fewer frames than it was
// given.
bool MustHold(const AviFile& f) {
  if (!f.held.empty()) return true;
  for (const AviStream* s : f.compressing)
    if (s->encoder && s->encoder->FramesDone() < s->framesIn) return true;
  return false;
}

void Hold(AviFile& f, StreamData& s, const void* data, uint32_t size, bool key, int64_t samples) {
  HeldWrite h{&s, {}, key, samples, {}};
  const auto* p = static_cast<const uint8_t*>(data);
  h.bytes.assign(p, p + size);
  // Each compressor's framesIn at this moment is what WriteHeld waits for FramesDone to reach.
  for (const AviStream* c : f.compressing) h.after.emplace_back(c, c->framesIn);
  s.held += samples;
  f.held.push_back(std::move(h));
}

HRESULT CompressFlush(AviStream& s) {
  HRESULT r = AVIERR_OK;
  if (s.encoder && s.file->error == AVIERR_OK)
    r = s.encoder->Flush(
        [&](const uint8_t* d, int32_t n, bool key) { return WriteBelow(s, d, n, key); });
  // Every frame written has its sample, even if the encoder kept one back.
  while (r == AVIERR_OK && s.framesOut < s.framesIn) r = WriteBelow(s, nullptr, 0, false);
  // What waited for this stream's frames goes before the stream leaves.
  if (r == AVIERR_OK) r = WriteHeld(*s.file, true);
  return r;
}

}  // namespace zelo::vfw::avi
