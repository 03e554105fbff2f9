/*
 * Runs the option dialogs for saving files in each format with settings, writing the user's
 * choices back into the caller's fields. Each dialog fills a data record (caption, item labels
 * with their values, or numeric range) from the current field value and hands it to one of a
 * swappable set of runner functions. Fields change only when the runner returns true, and any
 * error left after the run is shown in an error box. A table keyed by format id picks the dialog,
 * so FFSaveHasDlg and FFSaveDlg stay in step.
 */
#include "dialogs/ffdlg.h"

#include <cmath>

#include "dialogs/forms.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "foundation/errors.h"
#include "foundation/miscprocs.h"
#include "foundation/monitor.h"

namespace zelo {

namespace {

// Built with the default runners on first call and returned by reference, so SetDialogRunners
// overwrites the same instance every dialog reads.
DialogRunners& Runners() {
  static DialogRunners r{DlgChoose, DlgOne, DlgJEX, DlgMPG};
  return r;
}

// Runs a dialog in a keeping frame; an error it left is shown in the error box.
template <class Run>
BOOL RunKept(Run&& run) {
  // Starts false so that, if run does not complete inside ProtectedKeep, the caller sees a cancel.
  BOOL result = kFalse;
  ProtectedKeep([&] { result = run(); });
  if (!ErrNone()) ShowErrorBox(ErrText(ErrCategory(), ErrCode()));
  return result;
}

// Items are offered in listed order; field supplies the initial selection and is replaced by the
// chosen item's value only on success.
BOOL Choose(const char* caption, std::initializer_list<std::pair<const char*, int32_t>> items,
            int32_t& field) {
  QDlgChooseData d;
  d.caption = caption;
  for (const auto& [text, value] : items) {
    d.items[d.count] = text;
    d.values[d.count] = value;
    ++d.count;
  }
  d.value = field;
  const BOOL ok = RunKept([&] {
    const BOOL r = Runners().choose(d);
    if (r) field = d.value;
    return r;
  });
  return ok;
}

// Integer slider from 0 to maximum in steps of 1; the returned double is rounded, so 74.6 stores
// 75.
BOOL Slider(const char* caption, double maximum, double page, int32_t& field) {
  QDlgData d;
  d.caption = caption;
  d.minimum = 0;
  d.maximum = maximum;
  d.step = 1;
  d.page = page;
  d.decimals = 0;
  d.value = field;
  return RunKept([&] {
    const BOOL r = Runners().one(d);
    if (r) field = int32_t(std::lround(d.value));
    return r;
  });
}

}  // namespace

// Hands back the runners in force before the swap so the caller can restore them later.
DialogRunners SetDialogRunners(const DialogRunners& runners) {
  const DialogRunners old = Runners();
  Runners() = runners;
  return old;
}

const DialogRunners& CurrentDialogRunners() { return Runners(); }

BOOL FFDlgTGA(int32_t& v) {
  PathScope path("FFDlg.FFDlgTGA");
  return Choose("TGA Compression", {{"RLE Compressed", 1}, {"Uncompressed", 0}}, v);
}

BOOL FFDlgTIFF(int32_t& v) {
  PathScope path("FFDlg.FFDlgTIFF");
  // The LZW entry (value 5) is offered only when FFLzwEnabled reports true; the other four entries
  // are the same in both lists.
  if (FFLzwEnabled())
    return Choose("TIFF Compression",
                  {{"PackBits (Macintosh RLE)", 32773}, {"JPEG DCT", 7}, {"Deflate (ZIP)", 32946},
                   {"LZW Compressed", 5}, {"Uncompressed", 1}},
                  v);
  return Choose("TIFF Compression",
                {{"PackBits (Macintosh RLE)", 32773}, {"JPEG DCT", 7}, {"Deflate (ZIP)", 32946},
                 {"Uncompressed", 1}},
                v);
}

BOOL FFDlgSGI(int32_t& v) {
  PathScope path("FFDlg.FFDlgSGI");
  return Choose("SGI Compression", {{"RLE Compressed", 1}, {"Uncompressed", 0}}, v);
}

BOOL FFDlgRAS(int32_t& v) {
  PathScope path("FFDlg.FFDlgRAS");
  return Choose("RAS Compression", {{"RLE Compressed", 1}, {"Uncompressed", 0}}, v);
}

BOOL FFDlgPNM(int32_t& v) {
  PathScope path("FFDlg.FFDlgPNM");
  return Choose("PNM Format", {{"Binary Encoded", 0}, {"ASCII Encoded", 1}}, v);
}

BOOL FFDlgJPEG(int32_t& v) {
  PathScope path("FFDlg.FFDlgJPEG");
  // Quality runs from 0 to 100, with page steps of 10.
  return Slider("JPEG Quality", 100, 10, v);
}

BOOL FFDlgPNG(int32_t& v) {
  PathScope path("FFDlg.FFDlgPNG");
  // Level runs from 0 to 9, with page steps of 1.
  return Slider("PNG Compression Level", 9, 1, v);
}

BOOL FFDlgJEX(int32_t& codec, int32_t& keyFrames) {
  PathScope path("FFDlg.FFDlgJEX");
  QDlgJEXData d;
  d.caption = "JEX Settings";
  // FAST maps to codec 1 and BEST to codec 0.
  d.items[0] = "FAST Codec";
  d.values[0] = 1;
  d.items[1] = "BEST Codec";
  d.values[1] = 0;
  d.codec = codec;
  d.keyFrames = keyFrames;
  return RunKept([&] {
    const BOOL r = Runners().jex(d);
    if (r) {
      codec = d.codec;
      keyFrames = d.keyFrames;
    }
    return r;
  });
}

BOOL FFDlgMPEG(int32_t& format, int32_t& bitRate) {
  PathScope path("FFDlg.FFDlgMPEG");
  QDlgMPGData d;
  d.caption = "MPEG Compression";
  d.format = format;
  // Bit-rate bounds given to the dialog, from 1 to 102400.
  d.minimum = 1;
  d.maximum = 102400;
  d.bitRate = bitRate;
  return RunKept([&] {
    const BOOL r = Runners().mpg(d);
    if (r) {
      format = d.format;
      bitRate = d.bitRate;
    }
    return r;
  });
}

namespace {

// Loads the stored codec settings from s->avi before selection and copies the choice back only if
// selection succeeds; unlike the other rows, it uses the frame size and depth.
BOOL AviDlg_(QffSave* s, int32_t w, int32_t h, int32_t depth) {
  InstallAviDialog();
  AviUseVC(&s->avi);
  const BOOL ok = AviSelectVC(w, h, depth);
  if (ok) AviGetVC(&s->avi);
  return ok;
}

// Pairs a format id with its dialog; every row shares this signature, and rows that need no frame
// dimensions ignore them.
struct FFDlgEntry {
  int32_t id;
  BOOL (*run)(QffSave* s, int32_t w, int32_t h, int32_t depth);
};

// One row per format with options; a format's dialog works as soon as its
// writer selects the id.
const FFDlgEntry kFFDlgTable[] = {
    {FF_TGA, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgTGA(s->tgaCompression); }},
    {FF_AVI, AviDlg_},
    {FF_JEX, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgJEX(s->jexCodec, s->jexKeyFrameRate); }},
    {FF_JPG, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgJPEG(s->jpgQuality); }},
    {FF_PNG, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgPNG(s->pngLevel); }},
    {FF_TIF, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgTIFF(s->tifCompression); }},
    {FF_MPG, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgMPEG(s->mpgFormat, s->mpgDataRate); }},
    {FF_SGI, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgSGI(s->sgiCompression); }},
    {FF_RAS, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgRAS(s->rasCompression); }},
    {FF_PNM, [](QffSave* s, int32_t, int32_t, int32_t) { return FFDlgPNM(s->pnmEncoding); }},
};

}  // namespace

bool FFSaveHasDlg(int32_t id) {
  for (const FFDlgEntry& e : kFFDlgTable)
    if (e.id == id) return true;
  return false;
}

BOOL FFSaveDlg(QffSave* s, int32_t width, int32_t height, int32_t depth) {
  PathScope path("ConForm.FFSaveDlg");
  CheckPtr(s);
  // A format without settings, or one missing from the table below, returns true without showing
  // any dialog.
  if (!s->hasSettings) return kTrue;
  for (const FFDlgEntry& e : kFFDlgTable)
    if (e.id == s->id) return e.run(s, width, height, depth);
  return kTrue;
}

}  // namespace zelo
