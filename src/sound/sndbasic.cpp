/*
 * Keeps sound records whose PCM lives in tracked memory blocks, fills them with silence, converts
 * them between formats through the audio compression stream calls, and delivers streamed PCM from
 * a reader. Each routine runs its work inside Routine and ends with an ErrRaise of code 0 on the
 * normal path. A conversion is opened by WaveConvertInit, fed by WaveConvert, ended (for
 * continuous streams) by WaveConvertEnd, and closed by WaveConvertDone; QWaveConv carries the
 * handle, the header and the flags between these calls. SndLoad keeps decoded but undelivered
 * bytes in QSndLoader from one call to the next, and SndSkip drops frames by loading them into a
 * scratch record.
 */
#include "sound/sndbasic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "foundation/trace.h"
#include "platform/avlog.h"

namespace zelo {
namespace {

constexpr int32_t kLoc = 3100;  // raise sites of this unit: kLoc + n

// A service failure: the reason FFmpeg gave goes to the trace log, the
// result becomes the error.
void AcmFail(int32_t result, int32_t location) {
  // The message is cleared once traced, so a later failure does not repeat it. An empty message
  // writes no trace line.
  std::string reason = av::LastMessage();
  if (!reason.empty()) {
    TraceText("FFmpeg: " + reason);
    av::ClearLastMessage();
  }
  ErrRaise(ERR_ACM, result, location);
}

// A record whose block is not live holds nothing.
void SndCheck_(Qsnd& snd) {
  // Resetting here keeps a stale pointer from ever reaching the allocator as a block to resize.
  if (!MemIsTracked(&snd.SndData)) {
    snd.SndData = nullptr;
    snd.allocated = 0;
    snd.samples = 0;
  }
}

// Rounds to the nearest integer, so 1000.6 becomes 1001. Sizes beyond INT32_MAX are passed on as
// -1.
int32_t ToSize(double bytes) { return bytes > double(INT32_MAX) ? -1 : int32_t(std::nearbyint(bytes)); }

// One pass of the stream over a buffer.
void WaveConvert_(QWaveConv& state, const uint8_t* source, uint8_t* dest, int32_t sourceLength,
                  int32_t destSize, int32_t& produced) {
  Routine("SndBasic.WaveConvert_", [&] {
    uint32_t needed = 0;
    // A failing size query aborts the pass before the header is touched.
    int32_t r = acmStreamSize(state.handle, uint32_t(sourceLength), &needed, ACM_STREAMSIZEF_SOURCE);
    if (r != 0) return AcmFail(r, kLoc + 1);
    // A destination smaller than `needed` is no error: the stream keeps the
    // rest for its next call.
    AcmStreamHeader& h = state.header;
    // The header lives in state and is rebuilt from zero on every pass.
    h = AcmStreamHeader{};
    h.size = kAcmStreamHeaderSize;
    h.src = source;
    h.srcLength = uint32_t(sourceLength);
    h.dst = dest;
    h.dstLength = uint32_t(destSize);
    r = acmStreamPrepareHeader(state.handle, &h, 0);
    if (r != 0) return AcmFail(r, kLoc + 2);
    // The used counters are zeroed after preparing and before converting, so dstLengthUsed
    // reflects this pass only.
    h.srcLengthUsed = h.dstLengthUsed = 0;
    r = acmStreamConvert(state.handle, &h, state.flags);
    if (r != 0) {
      // The header is unprepared before the failure is reported.
      acmStreamUnprepareHeader(state.handle, &h, 0);
      return AcmFail(r, kLoc + 3);
    }
    produced = int32_t(h.dstLengthUsed);
    r = acmStreamUnprepareHeader(state.handle, &h, 0);
    if (r != 0) return AcmFail(r, kLoc + 4);
    // Only the first pass carries the start flag; later passes continue the same stream.
    state.flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    ErrRaise(ERR_SND, 0, kLoc + 5);
  });
}

}  // namespace

// --- WAVE format helpers ------------------------------------------------------

void WaveFormatPCM(QWaveFormat& format, int32_t rate, int32_t channels, int32_t bits) {
  // For example, 22050 Hz mono 8-bit gives block align 1 and 22050 bytes per second; 44100 Hz
  // stereo 16-bit gives 4 and 176400.
  format.formatTag = 1;
  format.channels = uint16_t(channels);
  format.samplesPerSec = uint32_t(rate);
  format.bitsPerSample = uint16_t(bits);
  format.blockAlign = uint16_t(channels * (bits / 8));
  format.avgBytesPerSec = uint32_t(rate) * format.blockAlign;
  format.extraSize = 0;
}

bool WaveFormatComplete(QWaveFormat& format) {
  if (format.bitsPerSample == 0 || format.samplesPerSec == 0 || format.channels == 0) return false;
  // Block align and average bytes are overwritten with PCM values whatever the format tag.
  format.blockAlign = uint16_t(format.channels * (format.bitsPerSample / 8));
  format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
  return true;
}

bool WaveFormatDiffers(const QWaveFormat& a, const QWaveFormat& b) {
  // extraSize is not compared.
  return a.formatTag != b.formatTag || a.channels != b.channels || a.samplesPerSec != b.samplesPerSec ||
         a.avgBytesPerSec != b.avgBytesPerSec || a.blockAlign != b.blockAlign ||
         a.bitsPerSample != b.bitsPerSample;
}

// --- sound records ------------------------------------------------------------

void _sndalloc_(Qsnd& snd, int32_t bytes, int32_t id, const char* tag) {
  Routine("SndBasic._sndalloc_", [&] {
    // The record is checked first, so a block that is no longer live is allocated anew rather than
    // resized.
    SndCheck_(snd);
    std::string fullTag = std::string("(SndAlloc):") + (tag != nullptr ? tag : "");
    _memalloc_(&snd.SndData, bytes, id, MEM_BLOCK, fullTag.c_str());
    snd.allocated = bytes;
    ErrRaise(ERR_SND, 0, kLoc + 10);
  });
}

void SndFree(Qsnd& snd) {
  Routine("SndBasic.SndFree", [&] {
    MemFree(&snd.SndData);
    // The whole record is zeroed, including its format.
    std::memset(&snd, 0, sizeof snd);
    ErrRaise(ERR_SND, 0, kLoc + 11);
  });
}

void SndAddSilence(Qsnd& snd, int32_t samples) {
  Routine("SndBasic.SndAddSilence", [&] {
    if (!WaveFormatComplete(snd.format)) return ErrRaise(ERR_SND, errc::snd::kInvalidFormat, kLoc + 12);
    SndCheck_(snd);
    // A negative frame count counts as 0. For example, with 16-bit stereo (block align 4), going
    // from 100 to 150 frames fills bytes 400 to 599.
    int64_t oldBytes = int64_t(std::max(snd.samples, 0)) * snd.format.blockAlign;
    int64_t newBytes = int64_t(samples) * snd.format.blockAlign;
    // If the sound is already at least `samples` frames long, nothing changes.
    if (oldBytes >= newBytes) return ErrRaise(ERR_SND, 0, kLoc + 13);
    // A record with no format tag becomes 22050 Hz mono 8-bit.
    if (snd.format.formatTag == 0) WaveFormatPCM(snd.format, 22050, 1, 8);
    // The block grows only when it is too small.
    if (snd.allocated < newBytes)
      _sndalloc_(snd, newBytes > INT32_MAX ? -1 : int32_t(newBytes), kLoc + 14,
                 "SndBasic.SndAddSilence.snd.SndData");
    // 8-bit PCM is unsigned, so its silence is 128; every other width uses 0.
    FillBytes(snd.format.bitsPerSample == 8 ? 128 : 0, newBytes - oldBytes, snd.SndData + oldBytes);
    snd.samples = samples;
    ErrRaise(ERR_SND, 0, kLoc + 15);
  });
}

void SndMakeSilence(Qsnd& snd, int32_t samples, const QWaveFormat& format) {
  Routine("SndBasic.SndMakeSilence", [&] {
    snd.format = format;
    // With the length reset, the whole requested length is filled from the start, reusing the
    // block if it is large enough.
    snd.samples = 0;
    SndAddSilence(snd, samples);
    ErrRaise(ERR_SND, 0, kLoc + 16);
  });
}

void SndConvert(const Qsnd& source, Qsnd& dest, const QWaveFormat& format) {
  // Out here: the frame's clean-up may run after the work has returned.
  QWaveConv state{};
  bool destWasLive = false;
  Routine("SndBasic.SndConvert", [&] {
    // An empty source, or one with no data, fails the frame.
    if (source.samples <= 0 || source.SndData == nullptr) MonFail();
    QWaveFormat target = format;
    if (!WaveFormatComplete(target)) return ErrRaise(ERR_SND, errc::snd::kConversion, kLoc + 20);
    QWaveFormat from = source.format;
    from.extraSize = 0;  // a record carries no codec data after its 18 bytes
    int64_t sourceBytes = int64_t(source.samples) * from.blockAlign;
    // The source bytes must lie within its allocated block.
    if (sourceBytes < 1 || sourceBytes > source.allocated) return ErrRaise(ERR_SND, errc::snd::kConversion, kLoc + 21);
    if (from.avgBytesPerSec == 0) ThrowFault("Floating point division by zero");
    // The estimate is the ratio of the two byte rates times the source bytes, plus 5%. For
    // example, 22050 B/s to 176400 B/s with 10000 source bytes gives 8 × 10000 × 1.05 = 84000.
    double size = double(target.avgBytesPerSec) / from.avgBytesPerSec * double(sourceBytes) * 1.05;

    // Converting a sound into itself: read from a copy.
    const uint8_t* data = source.SndData;
    uint8_t* copy = nullptr;
    // When converting a sound into itself, allocating the destination could move or overwrite the
    // source, so the source is read from a copy.
    if (dest.SndData == source.SndData) {
      _memalloc_(&copy, int32_t(sourceBytes), kLoc + 22, MEM_BLOCK, "SndBasic.SndConvert.source");
      MoveBytes(sourceBytes, copy, source.SndData);
      data = copy;
    }
    // Recorded before the allocation. The clean-up clears dest only when its block was allocated
    // by this frame.
    destWasLive = MemIsTracked(&dest.SndData);
    MonSetCleanup([&state, &dest, &destWasLive] {
      // WaveConvertDone nulls the handle on the normal path, so the stream is closed at most once.
      if (state.handle != nullptr) acmStreamClose(state.handle, 0);
      if (!destWasLive) {  // the frame releases the block it allocated
        dest.SndData = nullptr;
        dest.allocated = dest.samples = 0;
      }
    });
    WaveConvertInit(state, &from, &target);
    // Make room for all the stream yields, even where the estimate above falls short.
    uint32_t needed = 0;
    // The size query runs only when the formats differ, because identical formats are copied byte
    // for byte.
    if (WaveFormatDiffers(from, target) &&
        acmStreamSize(state.handle, uint32_t(sourceBytes), &needed, ACM_STREAMSIZEF_SOURCE) == 0)
      size = std::max(size, double(needed));
    _sndalloc_(dest, ToSize(size), kLoc + 23, "SndBasic.SndConvert.dest");
    int32_t produced = 0;
    // The whole source is converted in a single pass into the allocated block.
    WaveConvert(state, data, dest.SndData, &target, &from, produced, dest.allocated, int32_t(sourceBytes));
    WaveConvertDone(state);
    MemFree(&copy);
    dest.format = target;
    // A trailing partial frame is dropped from the frame count.
    dest.samples = produced / target.blockAlign;
    ErrRaise(ERR_SND, 0, kLoc + 24);
  });
}

std::string StrSnd(const Qsnd* snd) {
  if (snd == nullptr) return "NULL";
  // For example, "44100x2x16|1000".
  return StrInt(snd->format.samplesPerSec) + "x" + StrInt(snd->format.channels) + "x" +
         StrInt(snd->format.bitsPerSample) + "|" + StrInt(snd->samples);
}

// --- conversion streams -------------------------------------------------------

void WaveConvertInit(QWaveConv& state, const QWaveFormat* source, const QWaveFormat* target, bool continuous) {
  Routine("SndBasic.WaveConvertInit", [&] {
    // Resetting the state afterwards wipes the header and flags as well as the handle.
    if (state.handle != nullptr) acmStreamClose(state.handle, 0);  // a handle not open is refused harmlessly
    state = QWaveConv{};
    const uint32_t flags = ACM_STREAMOPENF_NONREALTIME | (continuous ? ACM_STREAMOPENF_CONTINUOUS : 0);
    int32_t r = acmStreamOpen(&state.handle, nullptr, source, target, nullptr, 0, 0, flags);
    if (r != 0) {
      // The handle is nulled so that no later call closes a stream that never opened.
      state.handle = nullptr;
      return AcmFail(r, kLoc + 30);
    }
    // The first conversion call starts the stream.
    state.flags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
    ErrRaise(ERR_SND, 0, kLoc + 31);
  });
}

void WaveConvert(QWaveConv& state, const uint8_t* source, uint8_t* dest, const QWaveFormat* target,
                 const QWaveFormat* sourceFormat, int32_t& produced, int32_t destSize, int32_t sourceLength) {
  Routine("SndBasic.WaveConvert", [&] {
    // Both lengths must be positive.
    if (sourceLength < 1 || destSize < 1) MonFail();
    CheckPtr(source);
    CheckPtr(dest);
    // Identical formats are copied byte for byte without using the stream, and the destination
    // must hold the whole source.
    if (!WaveFormatDiffers(*CheckPtr(target), *CheckPtr(sourceFormat))) {
      if (destSize < sourceLength) return ErrRaise(ERR_SND, errc::snd::kConversionWave, kLoc + 40);
      MoveBytes(sourceLength, dest, source);
      produced = sourceLength;
      return ErrRaise(ERR_SND, 0, kLoc + 41);
    }
    // The PCM format the source decodes to must exist, though the stream
    // takes the source to the target in one pass whatever it is.
    QWaveFormat between{};
    // A PCM source is used as it is. Any other source needs a suggested PCM format, and a failing
    // suggestion, like an incomplete result, is an error before any conversion.
    if (sourceFormat->formatTag == 1) {
      between = *sourceFormat;
    } else {
      between.formatTag = 1;
      if (acmFormatSuggest(nullptr, sourceFormat, &between, sizeof between, ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return ErrRaise(ERR_SND, errc::snd::kConversionWave, kLoc + 42);
    }
    if (!WaveFormatComplete(between)) return ErrRaise(ERR_SND, errc::snd::kConversionWave, kLoc + 43);
    WaveConvert_(state, source, dest, sourceLength, destSize, produced);
    ErrRaise(ERR_SND, 0, kLoc + 44);
  });
}

int32_t WaveConvertHeld(const QWaveConv& state) {
  uint32_t held = 0;
  // Sizing 0 source bytes gives the amount held. With no stream, or a failing query, the result is
  // 0, and the value is clamped to INT32_MAX.
  if (state.handle == nullptr || acmStreamSize(state.handle, 0, &held, ACM_STREAMSIZEF_SOURCE) != 0) return 0;
  return int32_t(std::min<uint32_t>(held, INT32_MAX));
}

void WaveConvertEnd(QWaveConv& state, uint8_t* dest, int32_t destSize, int32_t& produced) {
  Routine("SndBasic.WaveConvertEnd", [&] {
    // produced is zeroed first, so every failure path reports 0 bytes written.
    produced = 0;
    if (state.handle == nullptr || destSize < 1) MonFail();
    CheckPtr(dest);
    AcmStreamHeader& h = state.header;
    h = AcmStreamHeader{};
    h.size = kAcmStreamHeaderSize;
    h.src = dest;  // no source bytes: the call only ends the stream
    h.srcLength = 0;
    h.dst = dest;
    h.dstLength = uint32_t(destSize);
    int32_t r = acmStreamPrepareHeader(state.handle, &h, 0);
    if (r != 0) return AcmFail(r, kLoc + 52);
    // The end flag makes the stream emit what it holds, and the header is unprepared whatever the
    // result. A conversion error is reported before an unprepare error.
    r = acmStreamConvert(state.handle, &h, state.flags | ACM_STREAMCONVERTF_END);
    const int32_t done = acmStreamUnprepareHeader(state.handle, &h, 0);
    if (r != 0) return AcmFail(r, kLoc + 53);
    if (done != 0) return AcmFail(done, kLoc + 54);
    produced = int32_t(h.dstLengthUsed);
    // The flags return to their initial value, so the next call starts the stream anew.
    state.flags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
    ErrRaise(ERR_SND, 0, kLoc + 55);
  });
}

void WaveConvertDone(QWaveConv& state) {
  Routine("SndBasic.WaveConvertDone", [&] {
    // The state is reset even when closing fails, so a handle is never used after close.
    int32_t r = state.handle != nullptr ? acmStreamClose(state.handle, 0) : 0;
    state = QWaveConv{};
    if (r != 0) return AcmFail(r, kLoc + 50);
    ErrRaise(ERR_SND, 0, kLoc + 51);
  });
}

// --- streamed loading ---------------------------------------------------------

void SndLoad(void* reader, QWaveConv& state, QSndLoader& loader, SndReadProc read, int32_t samples, Qsnd& out) {
  // Out here: the frame's clean-up may run after the work has returned, and
  // it clears the owner of the reader's block, which must still be alive.
  bool outWasLive = false, dataWasLive = false;
  // Declared outside the work so that read can allocate into it across loop iterations; it is
  // freed once after the loop.
  uint8_t* block = nullptr;
  Routine("SndBasic.SndLoad", [&] {
    CheckPtr(read);
    QWaveFormat& pcm = loader.OutFormat;
    const int64_t align = pcm.blockAlign;
    // Requires a block align of at least 1 and a stored format of at least 16 bytes.
    if (align < 1 || loader.InFormat == nullptr || loader.InFormatSize < 16)
      return ErrRaise(ERR_SND, errc::snd::kInvalidFormat, kLoc + 60);
    // The stored format as the services read it: at least 18 bytes, and no
    // more extra bytes than the block holds.
    std::vector<uint8_t> stored(std::max<size_t>(size_t(loader.InFormatSize), sizeof(QWaveFormat)), 0);
    std::memcpy(stored.data(), loader.InFormat, size_t(loader.InFormatSize));
    auto* inFormat = reinterpret_cast<QWaveFormat*>(stored.data());
    inFormat->extraSize = uint16_t(std::min<size_t>(inFormat->extraSize, stored.size() - sizeof(QWaveFormat)));

    // Never beyond the length the stream is known to have.
    bool limited = false;
    // For example, with 1000 frames in total, position 900 and 256 asked, only 100 frames are
    // delivered and limited is set.
    if (loader.totalSamples > 0 && int64_t(samples) > int64_t(loader.totalSamples) - loader.position) {
      samples = int32_t(std::max<int64_t>(0, int64_t(loader.totalSamples) - loader.position));
      limited = true;
    }
    out.format = pcm;
    if (samples <= 0) {
      out.samples = 0;
      // At the known end, the stream is marked exhausted and any buffered data is dropped.
      if (limited) {
        loader.atEnd = kTrue;
        loader.decoded = loader.consumed = 0;
      }
      return ErrRaise(ERR_SND, 0, kLoc + 61);
    }
    const int64_t wanted = int64_t(samples) * align;
    // Recorded before allocating, so that the clean-up clears only the blocks this frame
    // allocated.
    outWasLive = MemIsTracked(&out.SndData);
    dataWasLive = MemIsTracked(&loader.SndData);
    MonSetCleanup([&out, &loader, &outWasLive, &dataWasLive] {
      // The frame releases the blocks it allocated.
      if (!outWasLive) {
        out.SndData = nullptr;
        out.allocated = out.samples = 0;
      }
      if (!dataWasLive) {
        loader.SndData = nullptr;
        loader.decoded = loader.consumed = 0;
      }
    });
    _sndalloc_(out, wanted > INT32_MAX ? -1 : int32_t(wanted), kLoc + 62, "SndBasic.SndLoad.sh");
    out.format = pcm;

    int64_t gathered = 0;
    // Leftovers from the previous call are delivered first.
    int64_t available = int64_t(loader.decoded) - loader.consumed;
    if (available >= wanted) {
      MoveBytes(wanted, out.SndData, loader.SndData + loader.consumed);
      loader.consumed += int32_t(wanted);
      gathered = wanted;
    } else {
      if (available > 0) MoveBytes(available, out.SndData, loader.SndData + loader.consumed);
      gathered = std::max<int64_t>(available, 0);
      // Partial leftovers have been copied out, so the buffer is emptied before reading more.
      loader.decoded = loader.consumed = 0;
      while (!loader.atEnd) {
        int32_t bytes = 0, blocks = 0;
        read(reader, &block, int32_t(wanted - gathered), bytes, blocks);
        // Zero bytes or zero blocks marks the source as exhausted.
        if (bytes <= 0 || blocks <= 0) {
          loader.atEnd = kTrue;
          break;
        }
        loader.blocksRead += blocks;
        // The estimate is blocks × ratio × block align × 2. For example, 4 blocks at ratio 1152
        // with align 4 give 36864 bytes.
        double size = std::nearbyint(double(blocks) * loader.ratio * double(align) * 2.0);
        // Room for all the stream yields, even where the ratio falls short.
        uint32_t needed = 0;
        if (state.handle != nullptr && WaveFormatDiffers(pcm, *inFormat) &&
            acmStreamSize(state.handle, uint32_t(bytes), &needed, ACM_STREAMSIZEF_SOURCE) == 0)
          size = std::max(size, double(needed));
        // The buffer is never smaller than the stored bytes, and never smaller than 1.
        size = std::max({size, double(bytes), 1.0});
        _memalloc_(&loader.SndData, ToSize(size), kLoc + 63, MEM_BLOCK, "SndBasic.SndLoad.sl.SndData");
        int32_t produced = 0;
        WaveConvert(state, block, loader.SndData, &pcm, inFormat, produced, ToSize(size), bytes);
        loader.decoded = produced;
        // Only what is still wanted is taken; the rest of this read's PCM stays in the loader as
        // decoded but not consumed.
        int64_t take = std::min<int64_t>(wanted - gathered, produced);
        MoveBytes(take, out.SndData + gathered, loader.SndData);
        loader.consumed = int32_t(take);
        gathered += take;
        // The stream is at its end once every source block has been read.
        loader.atEnd = ToBool(loader.blocksRead >= loader.totalBlocks);
        if (gathered >= wanted) break;
      }
    }
    MemFree(&block);
    // A trailing partial frame is not counted.
    out.samples = int32_t(gathered / align);
    // A fully consumed buffer is reset to empty.
    if (loader.consumed >= loader.decoded) loader.decoded = loader.consumed = 0;
    // Once the known length is filled, anything decoded beyond it is discarded.
    if (limited && gathered >= wanted) {
      // The stream's known length is reached: what was decoded beyond it is padding.
      loader.atEnd = kTrue;
      loader.decoded = loader.consumed = 0;
    }
    ErrRaise(ERR_SND, 0, kLoc + 64);
  });
}

void SndSkip(void* reader, QWaveConv& state, QSndLoader& loader, SndReadProc read, int32_t& skip,
             Qsnd& scratch) {
  while (skip > 0) {
    // Frames are dropped in chunks of at most 65536. The loop stops early when a load delivers
    // nothing, and skip ends at 0 even if the stream ran out first.
    SndLoad(reader, state, loader, read, std::min(skip, 65536), scratch);
    if (scratch.samples <= 0) break;
    skip -= scratch.samples;
    loader.position += scratch.samples;
  }
  skip = 0;
  scratch.samples = 0;
}

}  // namespace zelo
