/*
 * Carries out the audio compression manager's calls over acm::AcmStream objects, accepting only
 * the default driver, given as null. Every call runs inside Service, so exceptions come back as
 * result codes. Stream calls check their handle against the set of open streams before touching
 * it. Opening validates both formats through acm::Describe and acm::CheckTarget and builds the
 * stream; closing removes it from the set and deletes it. A buffer header's status bits order the
 * work: prepare sets PREPARED, convert requires it and sets DONE, and unprepare requires it and
 * clears it.
 */
#include "platform/acm.h"

#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "platform/acm_stream.h"

namespace zelo {
namespace {

// Open streams; a handle that is not in this set is refused, as the manager
// refuses stale or foreign handles.
std::set<HACMSTREAM>& Streams() {
  // The set is allocated once and never deleted, so it stays usable while other statics are
  // destroyed.
  static auto* s = new std::set<HACMSTREAM>;
  return *s;
}

// The pointer itself is the key: only handles that acmStreamOpen returned and that have not yet
// been closed are found.
acm::AcmStream* Find(HACMSTREAM h) { return Streams().count(h) ? h : nullptr; }

// No exception may leave a service call: a failed allocation is a result.
template <class Work>
int32_t Service(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  } catch (...) {
    return MMSYSERR_ERROR;
  }
}

// Integer PCM (an extensible format's included) keeps its sample width of
// 8, 16, 24 or 32 bits; everything else is decoded to 16 bits.
uint16_t SuggestedBits(const acm::Coding& c) {
  // Bytes per sample is unitBytes / channels. For example, 6 / 2 = 3 gives 24 bits. A count below
  // one channel returns 16 before dividing, which avoids a division by zero.
  if (c.tag != 1 || c.channels < 1) return 16;
  switch (c.unitBytes / c.channels) {
    case 1: return 8;
    case 3: return 24;
    case 4: return 32;
    default: return 16;
  }
}

}  // namespace

int32_t acmFormatSuggest(HACMDRIVER driver, const QWaveFormat* src, QWaveFormat* dst, uint32_t dstSize,
                         uint32_t flags) {
  return Service([&]() -> int32_t {
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (src == nullptr || dst == nullptr || dstSize < 16) return MMSYSERR_INVALPARAM;
    if ((flags & ~ACM_FORMATSUGGESTF_WFORMATTAG) != 0) return MMSYSERR_INVALFLAG;
    // With the flag, the tag preset in dst must already be PCM.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->formatTag != 1) return ACMERR_NOTPOSSIBLE;
    acm::Coding coding;
    if (int32_t r = acm::Describe(*src, coding); r != MMSYSERR_NOERROR) return r;
    QWaveFormat pcm{};
    pcm.formatTag = 1;
    pcm.channels = src->channels;
    pcm.samplesPerSec = src->samplesPerSec;
    pcm.bitsPerSample = SuggestedBits(coding);
    // For example, 2 channels at 24 bits give blockAlign 6, and 44100 Hz gives 264600 bytes per
    // second.
    pcm.blockAlign = uint16_t(pcm.channels * (pcm.bitsPerSample / 8));
    pcm.avgBytesPerSec = pcm.samplesPerSec * pcm.blockAlign;
    // Only min(dstSize, record size) bytes are written, so a 16-byte dst receives just the leading
    // fields.
    std::memcpy(dst, &pcm, dstSize < sizeof pcm ? dstSize : sizeof pcm);
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const QWaveFormat* src, const QWaveFormat* dst,
                      const void* filter, uintptr_t /*callback*/, uintptr_t /*instance*/, uint32_t flags) {
  return Service([&]() -> int32_t {
    // A query needs no handle. Otherwise *stream is cleared first, so any failure leaves it null.
    bool query = (flags & ACM_STREAMOPENF_QUERY) != 0;
    if (!query) {
      if (stream == nullptr) return MMSYSERR_INVALPARAM;
      *stream = nullptr;
    }
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (src == nullptr || dst == nullptr || filter != nullptr) return MMSYSERR_INVALPARAM;
    if ((flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME | ACM_STREAMOPENF_CONTINUOUS)) != 0)
      return MMSYSERR_INVALFLAG;
    acm::Coding coding;
    if (int32_t r = acm::Describe(*src, coding); r != MMSYSERR_NOERROR) return r;
    if (int32_t r = acm::CheckTarget(*dst); r != MMSYSERR_NOERROR) return r;
    std::unique_ptr<acm::AcmStream> made;
    const bool continuous = (flags & ACM_STREAMOPENF_CONTINUOUS) != 0;
    if (int32_t r = acm::AcmStream::Create(coding, *dst, made, continuous); r != MMSYSERR_NOERROR) return r;
    // A query discards the stream it built; the unique_ptr deletes it on return.
    if (query) return MMSYSERR_NOERROR;
    *stream = made.release();
    Streams().insert(*stream);
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
  return Service([&]() -> int32_t {
    acm::AcmStream* s = Find(stream);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (output == nullptr) return MMSYSERR_INVALPARAM;
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION) return MMSYSERR_INVALFLAG;
    // SOURCE treats input as source bytes and yields destination bytes; DESTINATION works the
    // other way.
    uint64_t size = flags == ACM_STREAMSIZEF_SOURCE ? s->OutputBytesFor(input) : s->SourceBytesFor(input);
    if (size > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
    *output = uint32_t(size);
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamPrepareHeader(HACMSTREAM stream, AcmStreamHeader* header, uint32_t flags) {
  return Service([&]() -> int32_t {
    if (Find(stream) == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->size != kAcmStreamHeaderSize || header->src == nullptr ||
        header->dst == nullptr)
      return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    // The assignment sets PREPARED and clears every other status bit, DONE included.
    header->status = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamConvert(HACMSTREAM stream, AcmStreamHeader* header, uint32_t flags) {
  return Service([&]() -> int32_t {
    acm::AcmStream* s = Find(stream);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->size != kAcmStreamHeaderSize) return MMSYSERR_INVALPARAM;
    if ((flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END)) != 0)
      return MMSYSERR_INVALFLAG;
    if (!(header->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // DONE and the used counts are cleared before converting, so a conversion that throws leaves
    // the header not done.
    header->status &= ~ACMSTREAMHEADER_STATUSF_DONE;
    header->srcLengthUsed = header->dstLengthUsed = 0;
    if (flags & ACM_STREAMCONVERTF_START) s->Reset();
    uint32_t used = 0;
    s->Convert(header->src, header->srcLength, header->dst, header->dstLength,
               (flags & ACM_STREAMCONVERTF_END) != 0, used);
    // The whole source is reported as used, because the stream itself keeps any partial block.
    header->srcLengthUsed = header->srcLength;
    header->dstLengthUsed = used;
    header->status |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamUnprepareHeader(HACMSTREAM stream, AcmStreamHeader* header, uint32_t flags) {
  return Service([&]() -> int32_t {
    if (Find(stream) == nullptr) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->size != kAcmStreamHeaderSize) return MMSYSERR_INVALPARAM;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    if (!(header->status & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Only PREPARED is cleared; DONE stays as the last conversion left it.
    header->status &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
  });
}

int32_t acmStreamClose(HACMSTREAM stream, uint32_t flags) {
  return Service([&]() -> int32_t {
    acm::AcmStream* s = Find(stream);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (flags != 0) return MMSYSERR_INVALFLAG;
    // The handle leaves the set before the stream is deleted, so later calls with it are refused.
    Streams().erase(stream);
    delete s;
    return MMSYSERR_NOERROR;
  });
}

int32_t acmFormatTagDetailsA(HACMDRIVER driver, AcmFormatTagDetails* details, uint32_t flags) {
  return Service([&]() -> int32_t {
    if (driver != nullptr) return MMSYSERR_INVALHANDLE;
    if (details == nullptr || details->size < sizeof(AcmFormatTagDetails)) return MMSYSERR_INVALPARAM;
    if (flags != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_INVALFLAG;
    uint32_t formatSize = 0;
    // Tags beyond 16 bits are not looked up and end as ACMERR_NOTPOSSIBLE.
    const char* name = details->formatTag <= 0xFFFF ? acm::TagName(uint16_t(details->formatTag), &formatSize)
                                                    : nullptr;
    if (name == nullptr) return ACMERR_NOTPOSSIBLE;
    details->formatTagIndex = 0;
    details->formatSize = formatSize;
    details->support = details->formatTag == 1 ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER
                                               : ACMDRIVERDETAILS_SUPPORTF_CODEC;
    details->standardFormats = 0;
    std::memset(details->formatTagName, 0, sizeof details->formatTagName);
    // The name is cut to 47 characters and stays zero-terminated, because the field was cleared
    // first.
    std::strncpy(details->formatTagName, name, sizeof details->formatTagName - 1);
    return MMSYSERR_NOERROR;
  });
}

}  // namespace zelo
