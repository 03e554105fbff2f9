// The Vorbis library over libvorbisfile, libvorbisenc and libogg (see
// vorbis.h).
#include "platform/vorbis.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"

namespace zelo::vorbis {
namespace {

// ov_open_2 builds an OggVorbis_File inside the caller's kDecoderStateSize bytes, so the build
// stops here if the library's struct outgrows that reservation.
static_assert(sizeof(OggVorbis_File) <= size_t(kDecoderStateSize), "decoder state does not fit");

// Runs a file-layer call without letting its error escape into C code.
template <class Work>
bool Quietly(Work&& work) {
  // Success is judged from the error state after the work has run. That state is cleared either
  // way, so a failure reaches the caller only as false and never crosses libvorbisfile's C frames.
  bool ok = true;
  ProtectedKeep([&] { work(); });
  if (!ErrNone()) ok = false;
  ErrClear();
  return ok;
}

// The decoder's data source is the file-layer handle plus one: the decoder
// takes a null source for no file at all, and handles start at 0.
void* SourceOf(int32_t fh) { return reinterpret_cast<void*>(intptr_t(fh) + 1); }
// This inverts SourceOf: source pointer 1 maps back to handle 0.
int32_t HandleOf(void* source) { return int32_t(reinterpret_cast<intptr_t>(source) - 1); }

// Follows the fread convention and returns whole items. With size 4, nmemb 10 and 38 bytes read,
// the result is 9 and the trailing partial item is dropped. The zero check keeps the division
// safe.
size_t ReadCb(void* ptr, size_t size, size_t nmemb, void* source) {
  if (size == 0 || nmemb == 0) return 0;
  int64_t done = 0;
  FReadSome(HandleOf(source), ptr, int64_t(size * nmemb), done);
  return size_t(done) / size;
}

// Turns whence into an absolute position, with SEEK_SET taking the offset as it is. For example,
// SEEK_END with offset -100 on a 5000-byte file gives 4900. A negative target, or a file-layer
// error, gives -1.
int SeekCb(void* source, ogg_int64_t offset, int whence) {
  const int32_t fh = HandleOf(source);
  int64_t target = offset;
  if (whence == SEEK_CUR)
    target += FPos(fh);
  else if (whence == SEEK_END)
    target += FSize(fh);
  if (target < 0) return -1;
  return Quietly([&] { FSeek(fh, target); }) ? 0 : -1;
}

// The file-layer position, narrowed to long.
long TellCb(void* source) { return long(FPos(HandleOf(source))); }

// The encoder's state.
struct Encoder {
  int32_t fh = 0;
  // The destructor closes fh only while this is set. ov_create clears it when it has already
  // closed the file itself.
  bool fileOpen = false;
  // Once set it stays set: Put writes nothing further, and ov_write and ov_close report false.
  bool writeFailed = false;
  // Each frame of input is 2 × channels bytes.
  int32_t channels = 0;
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  ogg_stream_state os{};
  // The destructor clears only the library states that were initialised, so an encoder that failed
  // halfway through ov_create can still be deleted.
  bool infoReady = false, dspReady = false, blockReady = false, streamReady = false;

  // Releases the states in reverse order of setup. The comment is cleared unconditionally because
  // ov_create initialises it before any path that deletes the encoder.
  ~Encoder() {
    if (streamReady) ogg_stream_clear(&os);
    if (blockReady) vorbis_block_clear(&vb);
    if (dspReady) vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    if (infoReady) vorbis_info_clear(&vi);
    if (fileOpen) FClose(fh);
  }

  void Put(const ogg_page& og) {
    // A page is written as its header bytes followed by its body bytes. After the first failure,
    // no later page is attempted.
    if (writeFailed) return;
    writeFailed = !Quietly([&] {
      FWrite(fh, og.header, og.header_len);
      FWrite(fh, og.body, og.body_len);
    });
  }

  // Codes the blocks the analysis has ready and writes the full pages.
  void Drain() {
    // The analysis yields blocks, the bitrate manager turns them into packets, and the stream
    // yields only complete pages. Partial page data stays in os until a flush.
    ogg_packet op;
    ogg_page og;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // A null packet sends the output through the bitrate manager, which the inner loop drains.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) != 0) Put(og);
      }
    }
  }
};

}  // namespace

int32_t ov_open_2(int32_t* file, const char* name, void* state, const char* initial, long ibytes) {
  // A null argument returns before anything is opened.
  if (file == nullptr || name == nullptr || state == nullptr) return OV_EFAULT;
  int32_t fh = 0;
  if (!Quietly([&] { FOpen(fh, name, FM_READ); })) return OV_EREAD;
  // The close callback is null, so the library never closes the handle; ov_clear_2 does.
  const ov_callbacks callbacks{ReadCb, SeekCb, nullptr, TellCb};
  auto* vf = static_cast<OggVorbis_File*>(state);
  const int r = ov_open_callbacks(SourceOf(fh), vf, initial, ibytes, callbacks);
  // On failure the file is closed again and *file is left untouched.
  if (r < 0) {
    FClose(fh);
    return r;
  }
  *file = fh;
  return 0;
}

void ov_clear_2(int32_t file, void* state) {
  // A null state skips releasing the decoder, but the file is still closed.
  if (state != nullptr) ov_clear(static_cast<OggVorbis_File*>(state));
  FClose(file);
}

int32_t ov_create(void** handle, const char* name, int32_t rate, int32_t channels, float quality) {
  // Bad arguments return 0 before any memory or file is created.
  if (handle == nullptr || name == nullptr || rate <= 0 || channels <= 0 || channels > 255) return 0;
  auto* e = new (std::nothrow) Encoder;
  if (e == nullptr) return 0;
  e->channels = channels;
  vorbis_info_init(&e->vi);
  e->infoReady = true;
  vorbis_comment_init(&e->vc);
  // Out-of-range quality is clamped, so 1.5 becomes 1.0. The file is opened only after this setup
  // succeeds, so a rate or channel count the library rejects leaves no file behind.
  bool ok = vorbis_encode_init_vbr(&e->vi, channels, rate, std::clamp(quality, -0.1f, 1.0f)) == 0;
  if (ok) ok = Quietly([&] { FOpen(e->fh, name, FM_CREATE); });
  if (!ok) {
    delete e;
    return 0;
  }
  e->fileOpen = true;
  vorbis_comment_add_tag(&e->vc, "ENCODER", "zelo");
  vorbis_analysis_init(&e->vd, &e->vi);
  e->dspReady = true;
  vorbis_block_init(&e->vd, &e->vb);
  e->blockReady = true;
  // The stream serial number comes from the clock, masked to a non-negative int.
  ogg_stream_init(&e->os, int(std::time(nullptr) & 0x7FFFFFFF));
  e->streamReady = true;
  ogg_packet header, comments, codebooks;
  // The three header packets are flushed into pages of their own, ahead of any audio.
  vorbis_analysis_headerout(&e->vd, &e->vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&e->os, &header);
  ogg_stream_packetin(&e->os, &comments);
  ogg_stream_packetin(&e->os, &codebooks);
  ogg_page og;
  while (ogg_stream_flush(&e->os, &og) != 0) e->Put(og);
  // If the headers could not be written, the file is closed and deleted. fileOpen is cleared first
  // so the destructor does not close it a second time.
  if (e->writeFailed) {
    FClose(e->fh);
    e->fileOpen = false;
    Quietly([&] { FDelete(name); });
    delete e;
    return 0;
  }
  *handle = e;
  return 1;
}

bool ov_write(void* handle, const void* samples, int64_t bytes) {
  auto* e = static_cast<Encoder*>(handle);
  if (e == nullptr) return false;
  const int64_t frameBytes = 2 * int64_t(e->channels);
  const auto* p = static_cast<const uint8_t*>(samples);
  // A trailing partial frame is ignored. For example, 4103 bytes of stereo input give 1025 frames
  // and 3 unused bytes. The frames are then fed in pieces of at most 4096.
  int64_t frames = bytes / frameBytes;
  constexpr int64_t kPiece = 4096;
  while (frames > 0) {
    const int n = int(frames < kPiece ? frames : kPiece);
    float** buffer = vorbis_analysis_buffer(&e->vd, n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < e->channels; ++c, p += 2)
        buffer[VorbisChannel(e->channels, c)][i] = float(int16_t(GetLE16(p))) / 32768.0f;
    vorbis_analysis_wrote(&e->vd, n);
    e->Drain();
    frames -= n;
  }
  // Reports any page write that has failed so far, including one from an earlier call.
  return !e->writeFailed;
}

bool ov_close(void* handle) {
  auto* e = static_cast<Encoder*>(handle);
  if (e == nullptr) return false;
  // Writing 0 frames marks the end of the stream. Drain then codes the last blocks, and the flush
  // writes the final partial page.
  vorbis_analysis_wrote(&e->vd, 0);
  e->Drain();
  ogg_page og;
  while (ogg_stream_flush(&e->os, &og) != 0) e->Put(og);
  const bool ok = !e->writeFailed;
  // The destructor closes the file.
  delete e;
  return ok;
}

int32_t VorbisChannel(int32_t channels, int32_t wave) {
  // Vorbis: 3 L C R; 4 FL FR RL RR; 5 FL C FR RL RR; 6 FL C FR RL RR LFE;
  // 7 FL C FR SL SR RC LFE; 8 FL C FR SL SR RL RR LFE.
  static constexpr int8_t kFrom[9][8] = {{},
                                         {0},
                                         {0, 1},
                                         {0, 2, 1},
                                         {0, 1, 2, 3},
                                         {0, 2, 1, 3, 4},
                                         {0, 2, 1, 5, 3, 4},
                                         {0, 2, 1, 6, 5, 3, 4},
                                         {0, 2, 1, 7, 5, 6, 3, 4}};
  // Each row is a channel count and each entry is a Vorbis index. With 6 channels, WAVE channel 2
  // (centre) maps to 1 and channel 3 (LFE) maps to 5. Out-of-range input returns wave unchanged.
  if (channels < 1 || channels > 8 || wave < 0 || wave >= channels) return wave;
  return kFrom[channels][wave];
}

void ToWaveOrder(void* samples, int64_t bytes, int32_t channels) {
  // Counts of 1, 2 and 4 channels are left as they are, because their table rows are the identity.
  if (samples == nullptr || channels < 3 || channels > 8 || channels == 4) return;
  auto* p = static_cast<uint8_t*>(samples);
  const int64_t frameBytes = 2 * int64_t(channels);
  uint8_t frame[16];
  // Each whole frame is copied aside (at most 16 bytes for 8 channels) and then rebuilt in place.
  // A trailing partial frame is left untouched.
  for (int64_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
    std::memcpy(frame, p + at, size_t(frameBytes));
    for (int32_t c = 0; c < channels; ++c) std::memcpy(p + at + 2 * c, frame + 2 * VorbisChannel(channels, c), 2);
  }
}

}  // namespace zelo::vorbis
