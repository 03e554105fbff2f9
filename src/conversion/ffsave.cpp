// The output format's save settings: their reset values and the name of the
// compression they select.
#include <cstring>

#include "conversion/conform.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "formats/format.h"
#include "foundation/monitor.h"

namespace zelo {

void ResetQffSave(QffSave* s) {
  std::memset(CheckPtr(s), 0, sizeof *s);
  s->useSettings = kTrue;
  s->hasSettings = kTrue;
  s->id = UNDEF;
  s->codec = UNDEF;
  s->quality = UNDEF;
  s->dataRate = UNDEF;
  s->keyFrameRate = UNDEF;
  s->tgaCompression = 1;
  s->tifCompression = 1;
  s->sgiCompression = 1;
  s->rasCompression = 1;
  s->pnmEncoding = 0;
  s->jexCodec = 1;
  s->pngLevel = 7;
  s->mpgFormat = 1;
  // The AVI compressor starts as Cinepak at 24 bits; the AVI module fills
  // the rest of the record when it builds the codec's entry.
  s->avi.fourcc = MakeFourCC('c', 'v', 'i', 'd');
  s->avi.outBits = 24;
  s->jpgQuality = 85;
  s->jexKeyFrameRate = 25;
  s->mpgDataRate = 1125;
  s->oggQuality = UNDEF;
  s->mediaCodec = UNDEF;
  s->mediaQuality = UNDEF;
  s->mediaDataRate = UNDEF;
  s->mediaKeyFrameRate = UNDEF;
}

void FFSaveCodecName(const QffSave& s, const std::string& /*fileName*/, std::string& text) {
  PathScope path("ConForm.FFSaveCodecName");
  const QffFormat* f = FFFormat(s.id);
  text = f != nullptr && f->codecName != nullptr ? f->codecName(s) : "Uncompressed, full frames";
}

}  // namespace zelo
