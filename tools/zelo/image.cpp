// zelo image: the image toolbox on one picture.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "caption.h"
#include "common.h"
#include "picture.h"

namespace zelo_cli {
namespace {

// One operation as given on the command line. Value operations hold one value, flag operations
// hold none, and --average holds its whole file list.
struct Op {
  std::string name;
  std::vector<std::string> values;
};

// Filled by the option callbacks that SetupImage registers, then read once by Image. Each
// operation callback fires as it is parsed and pushes onto ops, so ops keeps the command-line
// order. A quality of -1 means -q was not given. A depth of 0 means the picture is saved directly
// rather than through a conversion run.
struct ImageOptions {
  std::vector<std::string> inputs;
  std::string output, codecText, bayer, pad;
  int32_t frame = 0, depth = 0, quality = -1;
  bool dither = false, noAutoOrient = false;
  std::vector<Op> ops;  // in the order given
} im;

// "1.2" or "1.2,0.8,1" (three values; one value is used for all three).
bool ParseTriple(const char* text, double (&v)[3], bool allowOne) {
  // A null text is treated as empty, which gives a single empty part that ParseReal then judges
  // like any other.
  std::string s = text == nullptr ? "" : text;
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at every comma, so "1,,2" gives three parts with an empty middle one; each part goes to
  // ParseReal unchanged.
  for (size_t comma; (comma = s.find(',', start)) != std::string::npos; start = comma + 1)
    parts.push_back(s.substr(start, comma - start));
  parts.push_back(s.substr(start));
  // With allowOne, "1.2" becomes three copies and v ends as 1.2, 1.2, 1.2. Two parts, or four or
  // more, fail on the next line.
  if (parts.size() == 1 && allowOne) parts.assign(3, parts[0]);
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!ParseReal(parts[size_t(i)].c_str(), v[i])) return false;
  return true;
}

// Parses the values as reals, then requires each to be whole and within low..high. For example,
// "10,-5,2.5" fails on 2.5, and "120" with -100..100 fails on range. On failure, v may already be
// partly written.
bool ParseTripleInt(const char* text, int32_t (&v)[3], bool allowOne, int32_t low, int32_t high) {
  double d[3];
  if (!ParseTriple(text, d, allowOne)) return false;
  for (int i = 0; i < 3; ++i) {
    // Comparing with floor rejects fractions. Checking the range before the cast keeps the
    // conversion within the bounds that low and high give.
    if (d[i] != std::floor(d[i]) || d[i] < low || d[i] > high) return false;
    v[i] = static_cast<int32_t>(d[i]);
  }
  return true;
}

// "L,T,R,B" or "L,T,R,B:COLOR", widths 0 to 4096; the colour defaults to black.
bool ParseBorder(const char* text, int32_t (&widths)[4], uint32_t& colour) {
  const std::string s = text == nullptr ? "" : text;
  const size_t colon = s.find(':');
  // Reset first, so text without ':' leaves colour 0, the default the comment above calls black.
  colour = 0;
  if (colon != std::string::npos && !caption::ParseColour(s.substr(colon + 1), colour)) return false;
  // With no colon, colon is npos and the substring is the whole text.
  const std::string list = s.substr(0, colon);
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t comma = list.find(',', start);
    // Exactly four parts. The first three must end at a comma and the fourth must not: "1,2,3"
    // fails on its third round (no comma while k is 2), and "1,2,3,4,5" fails on its fourth (a
    // comma while k is 3).
    if ((comma == std::string::npos) != (k == 3)) return false;
    const std::string part = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParseInt(part.c_str(), widths[k]) || widths[k] < 0 || widths[k] > 4096) return false;
    // On the last round comma is npos, so start wraps to 0; the loop ends before start is used
    // again.
    start = comma + 1;
  }
  return true;
}

// The picture that one image run works on: released on every way out.
struct ImageHolder {
  // May be null; Image checks the main picture before using it.
  Qimg* img = ZeloImgAlloc();
  // Frees the picture on every return from Image, including the early returns inside the operation
  // loop.
  ~ImageHolder() { ZeloImgFree(img); }
};

// Writes the picture through a conversion run when a depth is asked for
// (depth reduction, palettes and dithering are the engine's work).
const Qimg* g_imageToWrite = nullptr;
// Called by the conversion run with a block number. Block 0 hands over g_imageToWrite and every
// later block reports the end, so exactly one picture is written.
void ZELO_CALL ImageSource(ZeloRec* rec, int32_t block) {
  if (block == 0)
    ZeloSrcSetImg(rec, g_imageToWrite);
  else
    ZeloSrcFinished(rec);
}

// The outcome of the library's last call for the output; true when it succeeded.
bool SavedOk(const std::string& output, const SafeOutput& out) {
  // Reads the outcome the library recorded for its last call. On failure the output name and the
  // message are reported, with the message passed through out.Tell.
  ErrorInfo info;
  const std::string message = LastMessage(&info);
  if (info.Result == RES_OK) return true;
  Fail("%s: %s", output, out.Tell(message));
  return false;
}

// Builds a conversion record aimed at the temporary path of out and sets resolution, depth,
// dithering and, only when given, codec and quality. It then makes ImageSource the picture source.
// The && chain stops at the first setter that fails. The record is freed on every path once it is
// allocated.
bool WriteImageAtDepth(const Qimg* img, const std::string& output, const SafeOutput& out, int32_t format,
                       int32_t depth, bool dither, bool haveCodec, int32_t codec, int32_t quality) {
  ZeloRec* rec = ZeloAlloc();
  // An allocation failure is reported through LibraryOk, and its result is returned.
  if (rec == nullptr) return LibraryOk("cannot start the conversion");
  bool ok = ZeloSetOutputFile(rec, out.Path().c_str(), "") == RES_OK &&
            ZeloSetResolution(rec, img->resX, img->resY) == RES_OK && ZeloSetBpp(rec, depth) == RES_OK &&
            ZeloEnableDithering(rec, dither ? ZELO_TRUE : ZELO_FALSE) == RES_OK &&
            (!haveCodec || ZeloSetCodec(rec, format, codec) == RES_OK) &&
            (quality < 0 || ZeloSetQuality(rec, format, quality) == RES_OK) &&
            ZeloAssignVideoSource(rec, ImageSource) == RES_OK;
  if (ok) {
    // The global is set only for the length of ZeloConvert and cleared straight after, so
    // ImageSource reads it only during this run.
    g_imageToWrite = img;
    const int32_t result = ZeloConvert(rec);
    g_imageToWrite = nullptr;
    ok = result == RES_OK;
    // The library's bad-output result gets its own message naming the asked depth, e.g. "out.xyz:
    // this format cannot store 15-bit pictures". Any other failure prints the library's message.
    if (result == RES_BAD_OUTPUT) Fail("%s: this format cannot store %s-bit pictures", output, std::to_string(depth));
    else if (!ok) SavedOk(output, out);
  } else {
    // One of the setters failed; its message is the one reported.
    SavedOk(output, out);
  }
  ZeloFree(rec);
  return ok;
}

// Whether an operation's value is valid; the message names what is accepted.
std::string CheckOp(const std::string& name, const std::string& value) {
  const char* v = value.c_str();
  double d[3];
  int32_t n[3], w, h;
  // Each gamma must lie above 0 and at most 100; "0.5" passes as 0.5 for all three channels, and
  // "0,1,1" fails.
  if (name == "--gamma")
    return ParseTriple(v, d, true) && d[0] > 0 && d[1] > 0 && d[2] > 0 && d[0] <= 100 && d[1] <= 100 && d[2] <= 100
               ? ""
               : "bad value " + value + " (R[,G,B], above 0, at most 100)";
  if (name == "--brightness" || name == "--contrast")
    return ParseTripleInt(v, n, true, -100, 100) ? "" : "bad value " + value + " (R[,G,B], -100 to 100)";
  if (name == "--white-balance")
    return ParseTripleInt(v, n, false, 0, 255) ? "" : "bad value " + value + " (R,G,B, 0 to 255 each)";
  // ParseSize must accept the value, and each side must be at most 32767.
  if (name == "--resize" || name == "--resample")
    return ParseSize(v, w, h) && w <= 32767 && h <= 32767 ? "" : "bad value " + value + " (WIDTHxHEIGHT)";
  if (name == "--fit")
    return IsFitBox(value) ? "" : "bad value " + value + " (WIDTHxHEIGHT, WIDTHx or xHEIGHT, 1 to 65535, and '>')";
  if (name == "--border") {
    int32_t b[4];
    uint32_t colour;
    return ParseBorder(v, b, colour) ? "" : "bad value " + value + " (L,T,R,B[:COLOR], 0 to 4096 each)";
  }
  // Flag operations, --average and --text have no value to check here.
  return "";
}

bool IsColour(const std::string& v) {
  uint32_t colour;
  return caption::ParseColour(v, colour);
}

// Splits "WxH:ORDER[:MODE]". For example, "640x480:2:Mono" gives w 640, h 480, order 2 and mono
// true, since the mode is lowercased first.
bool ParseBayer(const std::string& s, int32_t& w, int32_t& h, int32_t& order, bool& mono) {
  const size_t colon = s.find(':');
  std::string rest = colon == std::string::npos ? "" : s.substr(colon + 1);
  const size_t colon2 = rest.find(':');
  const std::string mode = colon2 == std::string::npos ? "" : Lower(rest.substr(colon2 + 1));
  // rest keeps only the order once the mode is cut off.
  if (colon2 != std::string::npos) rest = rest.substr(0, colon2);
  mono = mode == "mono";
  // The first colon is required. The order must be 0 to 3, and the mode must be absent, mono,
  // color or colour.
  return colon != std::string::npos && ParseSize(s.substr(0, colon).c_str(), w, h) && ParseInt(rest.c_str(), order) &&
         order >= 0 && order <= 3 && (mode == "" || mode == "mono" || mode == "color" || mode == "colour");
}

bool IsBayer(const std::string& v) {
  int32_t w, h, order;
  bool mono;
  return ParseBayer(v, w, h, order, mono);
}

int Image() {
  // INPUT is collected into a vector, so a second positional arrives here and is refused as bad
  // usage. INPUT is required, so inputs[0] exists.
  if (im.inputs.size() > 1) {
    Fail("more than one input: %s and %s", im.inputs[0], im.inputs[1]);
    return kExitUsage;
  }
  std::string& input = im.inputs[0];
  std::string& output = im.output;
  const int32_t frame = im.frame, depth = im.depth, quality = im.quality;
  const bool dither = im.dither;
  bool haveBayer = !im.bayer.empty(), bayerMono = false;
  int32_t bayerW = 0, bayerH = 0, bayerOrder = 0;
  // The value already passed IsBayer when parsed, so the result is not checked again.
  if (haveBayer) ParseBayer(im.bayer, bayerW, bayerH, bayerOrder, bayerMono);
  const std::string& codecText = im.codecText;
  const std::vector<Op>& ops = im.ops;
  bool wantsInfo = false;
  // --info anywhere in the list makes -o optional.
  for (const Op& op : ops) wantsInfo |= op.name == "--info";
  if (output.empty() && !wantsInfo) {
    Fail("no output (-o FILE); see zelo help image");
    return kExitUsage;
  }
  int32_t format = UNDEF, codec = UNDEF;
  if (!output.empty()) {
    // The output extension selects the format. An unknown extension, or one that selects a sound
    // format, is bad usage.
    format = ZeloGetFileFmtID(output.c_str());
    const Format* f = FormatById(format);
    if (format == UNDEF || f == nullptr || f->sound) {
      Fail("%s: no still picture format writes this extension (zelo formats lists them)", output);
      return kExitUsage;
    }
    if (!codecText.empty() && !ParseCodec(format, codecText, codec)) {
      Fail("%s: unknown codec for %s; accepted: %s", codecText, f->name, AcceptedCodecs(format));
      return kExitUsage;
    }
    // quality >= 0 tells it that -q was given. A non-empty answer is the refusal to print.
    const std::string refused = RefusedOption(format, codec, quality >= 0, false, false);
    if (!refused.empty()) {
      Fail("%s", refused);
      return kExitUsage;
    }
  }

  // Checked after every usage check, so bad usage still exits 2 even when the input is also
  // missing.
  if (const std::string missing = Missing(input); !missing.empty()) {
    Fail("%s", missing);
    return kExitFailed;
  }
  ImageHolder holder;
  Qimg* img = holder.img;
  if (img == nullptr) {
    LibraryOk("cannot allocate the picture");
    return kExitFailed;
  }
  // A JPEG photograph is turned upright as its EXIF orientation says.
  auto load = [&](Qimg* into, const std::string& file) {
    // A Bayer mosaic is loaded by its size, order and mono mode; no frame or orientation applies
    // to it.
    if (haveBayer) {
      ZeloBayerLoad(into, file.c_str(), bayerW, bayerH, bayerMono ? 1 : 0, bayerOrder);
      return LibraryOk(file.c_str());
    }
    ZeloImgLoad(into, file.c_str(), frame);
    if (!LibraryOk(file.c_str())) return false;
    // Unless turning is turned off, the picture is turned by its EXIF orientation. If
    // OrientPicture fails, LibraryOk gives the outcome.
    return im.noAutoOrient || OrientPicture(into, ExifOrientation(file)) || LibraryOk(file.c_str());
  };
  // A first --fit is done as the picture loads: the library then decodes a
  // JPEG at 1/2, 1/4 or 1/8 of its size where that still holds the fitted
  // size (stored sides: an orientation of 5 to 8 turns the picture).
  size_t firstOp = 0;
  FitBox firstBox;
  // The sized load applies only when the very first operation is --fit and the input is not a
  // Bayer mosaic.
  if (!haveBayer && !ops.empty() && ops[0].name == "--fit" && ParseFitBox(ops[0].values[0], firstBox)) {
    ZeloFileInfo fi{};
    ZeloGetFileInfo(input.c_str(), &fi, ZELO_FALSE);
    ErrorInfo e{};
    ZeloGetLastError(&e);  // a file not described loads the usual way, which says why
    // With --no-auto-orient, the orientation counts as 1, so the stored sides are used as they
    // are.
    const int orientation = im.noAutoOrient ? 1 : ExifOrientation(input);
    // Orientations 5 to 8 swap the sides. For example, a photo stored as 4000x3000 with
    // orientation 6 is fitted as 3000x4000, and the load is then asked for the swapped result.
    const bool turned = orientation >= 5;
    if (e.Result == RES_OK && fi.width > 0 && fi.height > 0) {
      int32_t nw = 0, nh = 0;
      FitSize(firstBox, turned ? fi.height : fi.width, turned ? fi.width : fi.height, nw, nh);
      // The asked size is given in stored sides, so nw and nh are swapped back for a turned
      // picture.
      ZeloImgLoadForSize(img, input.c_str(), frame, turned ? nh : nw, turned ? nw : nh);
      if (!LibraryOk(input.c_str())) return kExitFailed;
      if (orientation != 1 && !OrientPicture(img, orientation) && !LibraryOk(input.c_str())) return kExitFailed;
      // Marks the first --fit as handled by the load, so the operation loop starts at the second
      // operation.
      firstOp = 1;
    }
  }
  // When the sized load did not apply (the file was not described, or has a zero side), the
  // picture loads the usual way.
  if (firstOp == 0 && !load(img, input)) return kExitFailed;
  uint32_t padColour = 0;
  // im.pad passed IsColour at parse time, so pad is true whenever --pad was given.
  const bool pad = !im.pad.empty() && caption::ParseColour(im.pad, padColour);
  // The sized load only scales. With --pad, filling the box still needs FitPicture on the loaded
  // picture; without --pad, nothing more is done for this first --fit.
  if (firstOp == 1 && pad && !FitPicture(img, firstBox, &padColour) && !LibraryOk("--fit")) return kExitFailed;

  for (size_t i = firstOp; i < ops.size(); ++i) {
    const Op& op = ops[i];
    // Flag operations have no value, so v is null for them.
    const char* v = op.values.empty() ? nullptr : op.values[0].c_str();
    double d[3];
    int32_t n[3], w = 0, h = 0;
    if (op.name == "--text") {
      caption::Set("--text", v);  // each --text draws its own text
      // The caption is set for this --text alone and cleared after drawing, so each --text draws
      // only its own text.
      const bool drawn = caption::DrawOn(img, frame);
      caption::Done();
      if (!drawn) return kExitFailed;
      continue;  // its outcome was read right after the drawing
    } else if (op.name == "--gamma") {
      // The parse results are not checked because CheckOp already accepted the same value at parse
      // time; the same holds for the branches below.
      ParseTriple(v, d, true);
      ZeloImgGamma(img, d[0], d[1], d[2]);
    } else if (op.name == "--brightness") {
      ParseTripleInt(v, n, true, -100, 100);
      ZeloImgBrightness(img, n[0], n[1], n[2]);
    } else if (op.name == "--contrast") {
      ParseTripleInt(v, n, true, -100, 100);
      ZeloImgContrast(img, n[0], n[1], n[2]);
    } else if (op.name == "--white-balance") {
      ParseTripleInt(v, n, false, 0, 255);
      ZeloImgWhiteBalance(img, n[0], n[1], n[2]);
    } else if (op.name == "--soften") {
      ZeloImgSoften(img);
    } else if (op.name == "--sharpen") {
      ZeloImgSharpen(img);
    } else if (op.name == "--edge") {
      ZeloImgEdgeEnhance(img);
    } else if (op.name == "--resize") {
      ParseSize(v, w, h);
      ZeloImgResize(img, w, h);
    } else if (op.name == "--resample") {
      ParseSize(v, w, h);
      ZeloImgResample(img, w, h);
    } else if (op.name == "--fit") {
      FitBox box;
      ParseFitBox(v, box);
      // Later --fit operations pad only when --pad was given; otherwise a null colour is passed.
      FitPicture(img, box, pad ? &padColour : nullptr);
    } else if (op.name == "--border") {
      int32_t b[4];
      uint32_t colour = 0;
      ParseBorder(v, b, colour);
      ZeloImgBorder(img, b[0], b[1], b[2], b[3], colour);
    } else if (op.name == "--average") {
      // Starts an empty accumulator holding the current picture, then adds each file loaded by the
      // same rules (frame, orientation, Bayer). The accumulator is cleared on every way out, so a
      // later --average starts empty.
      ZeloImgAverageClear();
      ZeloImgAverageAdd(img);
      if (!LibraryOk("--average")) return kExitFailed;
      for (const std::string& file : op.values) {
        if (const std::string missing = Missing(file); !missing.empty()) {
          Fail("%s", missing);
          ZeloImgAverageClear();
          return kExitFailed;
        }
        ImageHolder other;
        if (!load(other.img, file)) {
          ZeloImgAverageClear();
          return kExitFailed;
        }
        ZeloImgAverageAdd(other.img);
        if (!LibraryOk(file.c_str())) {
          ZeloImgAverageClear();
          return kExitFailed;
        }
      }
      // The average replaces the current picture, and later operations work on it.
      ZeloImgAverageGet(img);
      const bool ok = LibraryOk("--average");
      ZeloImgAverageClear();
      if (!ok) return kExitFailed;
      continue;
    } else if (op.name == "--info") {
      int32_t width = 0, height = 0, bpp = 0;
      ZeloImgGetInfo(img, &width, &height, &bpp, nullptr, nullptr, nullptr);
      if (!LibraryOk("--info")) return kExitFailed;
      // Prints the input's name and the size at this point in the list, so an --info between
      // operations shows the intermediate size.
      std::printf("%s: %dx%d %d-bit\n", input.c_str(), width, height, bpp);
      std::fflush(stdout);
      continue;
    }
    // The operations that did not read their outcome above are checked here, by the option's name.
    if (!LibraryOk(op.name.c_str())) return kExitFailed;
  }

  // A run with --info and no output ends here after printing.
  if (output.empty()) return kExitOk;
  // Written in a private folder and moved into place once whole: a failure
  // leaves an existing file of the name as it was.
  CatchInterrupts();
  SafeOutput out;
  std::string why;
  if (!out.Start(output, why)) {
    Fail("%s", why);
    return kExitFailed;
  }
  bool saved = false;
  if (depth != 0) {
    // A codec is passed only when one was named; UNDEF means none.
    saved = WriteImageAtDepth(img, output, out, format, depth, dither, codec != UNDEF, codec, quality);
  } else {
    // Without --depth, the picture is saved directly; an absent quality is passed as UNDEF.
    ZeloImgSaveEx(img, out.Path().c_str(), codec, quality >= 0 ? quality : UNDEF);
    saved = SavedOk(output, out);
  }
  // An interrupt is checked before the save result, so a partial file is kept and named, and the
  // exit is the interrupt status.
  if (Interrupted()) {
    const std::string part = out.Keep();
    Fail("interrupted; %s", part.empty() ? std::string("nothing was written") : "what was written is in " + part);
    return kExitInterrupted;
  }
  if (!saved) return kExitFailed;
  // Only a whole, successful save is moved onto the output name.
  if (!out.Commit(false, why)) {
    Fail("%s", why);
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void SetupImage(CLI::App& cmd) {
  cmd.footer(
      "Loads one picture, applies the operations in the order given and saves the\n"
      "result in the format the output's extension selects, written beside the\n"
      "output and moved into place once whole: a failure leaves an existing file of\n"
      "that name as it was (replacing keeps its permission bits; a symbolic link\n"
      "keeps pointing at its target, which takes the picture). Errors print the\n"
      "library's message and exit 1; bad usage exits 2; Ctrl-C exits 130.");
  // A vector, so that Image can name a second input instead of the parser refusing it.
  cmd.add_option("INPUT", im.inputs, "the picture (or movie, see --frame)")->required();
  cmd.add_option("-o,--output", im.output, "output picture (may be left out when --info is given)")->type_name("FILE");
  cmd.add_option("--frame", im.frame, "picture N (from 0) of a movie or animation (default 0)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  cmd.add_option("--bayer", im.bayer,
                 "INPUT is a raw Bayer mosaic of W x H bytes; ORDER is the colour order (0-3); mono gives 8-bit grey")
      ->check(Check("WxH:ORDER[:mono], ORDER 0 to 3", IsBayer))
      ->type_name("WxH:ORDER[:mono]");
  cmd.add_option("--depth", im.depth, "bits per pixel the output is written with (after every operation)")
      ->check(CLI::IsMember({8, 15, 16, 24, 32}))
      ->type_name("BITS");
  cmd.add_flag("--dither", im.dither, "dither when --depth reduces the colours");
  cmd.add_option("--codec", im.codecText,
                 "the output format's codec: TGA/SGI/RAS rle|none, PNM binary|ascii, TIFF "
                 "none|lzw|jpeg|packbits|deflate, PNG 0-9 (compression level); see zelo codecs")
      ->type_name("NAME|NUMBER");
  cmd.add_option("--quality", im.quality, "JPEG quality 0-100 (default 85)")->check(CLI::Range(0, 100))->type_name("0-100");
  cmd.add_flag("--no-auto-orient", im.noAutoOrient,
               "keep a JPEG photograph as stored (without it, its EXIF orientation turns it upright)");
  cmd.add_option("--pad", im.pad, "--fit fills the rest of its box with COLOR (a name or #RRGGBB)")
      ->check(Check("a colour name (black, white, gray ...) or #RRGGBB", IsColour))
      ->type_name("COLOR");
  static const struct {
    const char* name;
    const char* type;
    const char* help;
  } kValueOps[] = {
      {"--gamma", "R[,G,B]", "gamma per channel (1.0 = none; one value for all)"},
      {"--brightness", "R[,G,B]", "brightness per channel, -100 to 100"},
      {"--contrast", "R[,G,B]", "contrast per channel, -100 to 100"},
      {"--white-balance", "R,G,B", "make this colour (0-255 each) neutral grey"},
      {"--resize", "WxH", "nearest-pixel scaling to exactly W x H"},
      {"--resample", "WxH", "filtered scaling to exactly W x H (24 bits)"},
      {"--fit", "WxH[>]",
       "filtered scaling into a W x H box keeping the aspect ratio (Wx or xH: that side alone; with --pad the "
       "picture fills the box); with '>' only larger pictures shrink"},
      {"--border", "L,T,R,B[:COLOR]",
       "borders in pixels (0-4096 each); COLOR is an X11 colour name (black, white, red, green, navy, web "
       "gray, ...) or #RRGGBB; default black"},
  };
  // Each value operation validates with CheckOp and pushes itself onto im.ops as soon as it is
  // parsed. An invalid value raises a ValidationError that carries CheckOp's message.
  for (const auto& k : kValueOps) {
    const std::string name = k.name;
    cmd.add_option_function<std::string>(
           name,
           [name](const std::string& v) {
             const std::string why = CheckOp(name, v);
             if (!why.empty()) throw CLI::ValidationError(name, why);
             im.ops.push_back({name, {v}});
           },
           k.help)
        ->type_name(k.type)
        ->trigger_on_parse()
        ->group("Operations (in the order given)");
  }
  static const struct {
    const char* name;
    const char* help;
  } kFlagOps[] = {{"--soften", "3 x 3 smoothing"},
                  {"--sharpen", "3 x 3 sharpening"},
                  {"--edge", "edge enhancement"},
                  {"--info", "print WIDTHxHEIGHT and depth of the picture at this point"}};
  for (const auto& k : kFlagOps) {
    const std::string name = k.name;
    // A flag operation pushes its name with no values each time it appears, so repeating it
    // repeats the operation.
    cmd.add_flag_callback(name, [name]() { im.ops.push_back({name, {}}); }, k.help)
        ->trigger_on_parse()
        ->group("Operations (in the order given)");
  }
  cmd.add_option_function<std::vector<std::string>>(
         "--average",
         [](const std::vector<std::string>& files) {
           // Any value starting with '-' is refused, with the message that at least one file is
           // needed.
           for (const std::string& f : files)
             if (!f.empty() && f[0] == '-') throw CLI::ValidationError("--average", "needs at least one file");
           // All the files go into one operation, so each --average averages its own list.
           im.ops.push_back({"--average", files});
         },
         "average the picture with the same frame of each FILE (same size); the list ends at the next option")
      ->expected(1, -1)
      ->type_name("FILE...")
      ->trigger_on_parse()
      ->group("Operations (in the order given)");
  // The text is drawn where --text stands; the other text options describe
  // it wherever they stand.
  caption::AddOptions(cmd, [](const std::string& v) { im.ops.push_back({"--text", {v}}); });
}

// The entry point for the image command; all its work is in Image.
int RunImage() { return Image(); }

}  // namespace zelo_cli
