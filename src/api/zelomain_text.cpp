// The sound and text exports: sound records the host holds and fills (above
// all inside the audio function callback), and text styles that draw or
// measure text with the text renderer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/frame.h"
#include "api/handles.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/trace.h"
#include "image/imgbasic.h"
#include "image/textgen.h"
#include "sound/sndbasic.h"

namespace zelo::api {
namespace {

// Bytes of a sound as these exports count them: samples x channels x bytes
// per sample (bits rounded up to whole bytes), 0 when any of them is not
// positive.
int64_t SndByteSize(const Qsnd& snd) {
  if (snd.samples <= 0) return 0;
  const int64_t bytes = (int64_t(snd.format.bitsPerSample) + 7) / 8;
  return int64_t(snd.samples) * snd.format.channels * bytes;
}

// Bytes of the sample block that can be read or written: the block must be
// the library's own live block, and never more than it holds.
int64_t SndUsableBytes(const Qsnd& snd, int64_t wanted) {
  if (snd.SndData == nullptr || snd.allocated <= 0 || !MemIsTracked(&snd.SndData)) return 0;
  return std::min<int64_t>(wanted, snd.allocated);
}

std::string TraceText(const char* text) { return text != nullptr ? std::string(text) : std::string("NULL"); }

}  // namespace
}  // namespace zelo::api

using namespace zelo;

extern "C" {

// --- sounds ---------------------------------------------------------------------

ZELO_API Qsnd* ZELO_CALL ZeloSndAlloc(void) {
  return api::Framed("zelomain.ZeloSndAlloc", static_cast<Qsnd*>(nullptr), [&] {
    auto* sndP = static_cast<Qsnd*>(
        api::HandleAlloc(api::HandleKind::Snd, sizeof(Qsnd), 6601, MEM_NEW, "zelomain.ZeloSndAlloc.sndP"));
    if (sndP == nullptr) return static_cast<Qsnd*>(nullptr);
    api::TraceCall([&] { return "ZeloSndAlloc: " + StrPtr(sndP); });
    return sndP;
  });
}

ZELO_API void ZELO_CALL ZeloSndFree(Qsnd* snd) {
  api::FramedStatus("zelomain.ZeloSndFree", [&] {
    api::TraceCall([&] { return "ZeloSndFree: " + StrPtr(snd) + ", " + StrSnd(snd); });
    if (snd == nullptr) return;
    // Only a record this library handed out is released.
    if (!api::HandleLive(api::HandleKind::Snd, snd)) return ErrRaise(ERR_MEM, errc::mem::kManager, 6602);
    SndFree(*snd);
    api::HandleFree(api::HandleKind::Snd, snd);
  });
}

ZELO_API void ZELO_CALL ZeloSndGetInfo(Qsnd* snd, int32_t* rate, int32_t* channels, int32_t* bits,
                                       int32_t* byteSize, void** samples) {
  api::FramedStatus("zelomain.ZeloSndGetInfo", [&] {
    api::TraceCall([&] { return "ZeloSndGetInfo: " + StrSnd(snd); });
    api::Checked(api::HandleKind::Snd, snd);
    const int64_t size = api::SndByteSize(*snd);
    if (size > INT32_MAX) return ErrRaise(ERR_SND, errc::snd::kInvalidFormat, 6603);
    if (rate != nullptr) *rate = static_cast<int32_t>(snd->format.samplesPerSec);
    if (channels != nullptr) *channels = snd->format.channels;
    if (bits != nullptr) *bits = snd->format.bitsPerSample;
    if (byteSize != nullptr) *byteSize = static_cast<int32_t>(size);
    if (samples != nullptr) *samples = snd->SndData;
  });
}

ZELO_API void ZELO_CALL ZeloSndGetSamples(Qsnd* snd, void* buf) {
  api::FramedStatus("zelomain.ZeloSndGetSamples", [&] {
    api::TraceCall([&] { return "ZeloSndGetSamples: " + StrSnd(snd); });
    api::Checked(api::HandleKind::Snd, snd);
    // Never read beyond the sample block, whatever the record claims.
    const int64_t bytes = api::SndUsableBytes(*snd, api::SndByteSize(*snd));
    if (bytes <= 0) return;
    CheckPtr(buf);
    MoveBytes(bytes, buf, snd->SndData);
  });
}

ZELO_API void ZELO_CALL ZeloSndSetSamples(Qsnd* snd, int32_t rate, int32_t channels, int32_t bits,
                                          const void* samples) {
  api::FramedStatus("zelomain.ZeloSndSetSamples", [&] {
    api::TraceCall([&] {
      return "ZeloSndSetSamples: rate=" + StrInt(rate) + ", channels=" + StrInt(channels) +
             ", bits=" + StrInt(bits);
    });
    api::Checked(api::HandleKind::Snd, snd);
    // A format the 18-byte record cannot hold is refused before anything
    // changes, and so are sample sizes PCM does not have: samples of whole
    // bytes, 8 to 32 bits (a 12-bit sample would be counted as one byte in
    // the block alignment and two in the byte size).
    if (rate <= 0 || channels <= 0 || channels > 0xFFFF || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        int64_t(channels) * (bits / 8) > 0xFFFF)
      return ErrRaise(ERR_SND, errc::snd::kInvalidFormat, 6604);
    WaveFormatPCM(snd->format, rate, channels, bits);
    const int64_t bytes = api::SndUsableBytes(*snd, api::SndByteSize(*snd));
    if (bytes <= 0) return;
    CheckPtr(samples);
    MoveBytes(bytes, snd->SndData, samples);
  });
}

// --- text -------------------------------------------------------------------------

ZELO_API QTextParam* ZELO_CALL ZeloTextAlloc(void) {
  return api::Framed("zelomain.ZeloTextAlloc", static_cast<QTextParam*>(nullptr), [&] {
    auto* paramP = static_cast<QTextParam*>(api::HandleAlloc(
        api::HandleKind::Text, sizeof(QTextParam), 6605, MEM_BLOCK, "zelomain.ZeloTextAlloc.paramP"));
    if (paramP == nullptr) return static_cast<QTextParam*>(nullptr);
    TextParamInit(paramP);
    paramP->mode = TEXT_PLAIN;
    paramP->x = 2;
    paramP->y = 2;
    api::TraceCall([&] { return "ZeloTextAlloc: " + StrPtr(paramP); });
    return paramP;
  });
}

ZELO_API void ZELO_CALL ZeloTextFree(QTextParam* param) {
  api::FramedStatus("zelomain.ZeloTextFree", [&] {
    api::TraceCall([&] { return "ZeloTextFree: " + StrPtr(param); });
    if (param == nullptr) return;
    if (!api::HandleLive(api::HandleKind::Text, param)) return ErrRaise(ERR_MEM, errc::mem::kManager, 6606);
    api::HandleFree(api::HandleKind::Text, param);
  });
}

ZELO_API void ZELO_CALL ZeloTextSetFont(QTextParam* param, const char* name, int32_t size, int32_t style) {
  api::FramedStatus("zelomain.ZeloTextSetFont", [&] {
    const int32_t kept = style & (TEXT_BOLD | TEXT_ITALIC | TEXT_UNDERLINE | TEXT_STRIKEOUT);
    api::TraceCall([&] {
      return "ZeloTextSetFont: name=" + api::TraceText(name) + ", size=" + StrInt(size) +
             ", style=" + StrInt(style);
    });
    api::Checked(api::HandleKind::Text, param);
    TextParamSetName(param, name);
    param->size = size;
    param->style = kept;
  });
}

ZELO_API void ZELO_CALL ZeloTextSetColor(QTextParam* param, uint32_t fore, uint32_t shadow, uint32_t back,
                                         ZeloBool transp) {
  api::FramedStatus("zelomain.ZeloTextSetColor", [&] {
    api::TraceCall([&] {
      return "ZeloTextSetColor: fore=" + StrHex(fore) + ", shadow=" + StrHex(shadow) +
             ", back=" + StrHex(back) + ", transp=" + StrBool(transp);
    });
    api::Checked(api::HandleKind::Text, param);
    param->fore = static_cast<int32_t>(fore);
    param->shadow = static_cast<int32_t>(shadow);
    param->back = static_cast<int32_t>(back);
    param->transp = ToBool(transp != 0);
  });
}

ZELO_API void ZELO_CALL ZeloTextShadow(QTextParam* param, int32_t mode, int32_t x, int32_t y) {
  bool refused = false;
  api::FramedStatus("zelomain.ZeloTextShadow", [&] {
    api::TraceCall([&] {
      return "ZeloTextShadow: mode=" + StrInt(mode) + ", x=" + StrInt(x) + ", y=" + StrInt(y);
    });
    if (param != nullptr) api::CheckHandle(api::HandleKind::Text, param);
    // An offset or thickness beyond kTextMaxOffset pixels is no text
    // effect: the sprite grows with it (with its square for an outline).
    if (std::abs(int64_t(x)) > kTextMaxOffset || std::abs(int64_t(y)) > kTextMaxOffset) {
      refused = true;
      return ErrRaise(ERR_GEN, errc::gen::kOutOfRange, 6607);
    }
  });
  // Stored outside the trap, as the frame of this export is laid out; a null
  // or released record is still refused rather than written through.
  if (param == nullptr || refused || api::HandleReleased(api::HandleKind::Text, param)) return;
  if (mode == TEXT_PLAIN || mode == TEXT_SHADOW || mode == TEXT_OUTLINE) param->mode = mode;
  param->x = x;
  param->y = y;
}

ZELO_API void ZELO_CALL ZeloTextGetExtents(QTextParam* param, const char* text, int32_t* width,
                                           int32_t* height) {
  api::FramedStatus("zelomain.ZeloTextGetExtents", [&] {
    api::TraceCall([&] { return "ZeloTextGetExtents: textStr=" + api::TraceText(text); });
    api::Checked(api::HandleKind::Text, param);
    TextGetExtents(text, param, width, height);
  });
}

ZELO_API void ZELO_CALL ZeloTextOut(Qimg* img, QTextParam* param, int32_t x, int32_t y, const char* text) {
  api::FramedStatus("zelomain.ZeloTextOut", [&] {
    api::TraceCall([&] {
      return "ZeloTextOut: textStr=" + api::TraceText(text) + ", x=" + StrInt(x) + ", y=" + StrInt(y);
    });
    api::CheckImg(img);
    api::Checked(api::HandleKind::Text, param);
    if (img->bpp != 24) ImgConvBpp(img, img, 24);
    TextOutImg(img, text, x, param, y);
  });
}

}  // extern "C"
