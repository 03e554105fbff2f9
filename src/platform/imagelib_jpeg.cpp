// The whole-file JPEG helpers on libjpeg-turbo. The file is read whole
// through the file layer; decoding and encoding run straight between the
// codec and the caller's blue-green-red rows. Every libjpeg call runs in a
// frame that holds nothing needing destruction, so that its error exit may
// jump back.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "platform/imagelib.h"

namespace zelo {
namespace {

// Memory libjpeg may take for itself (coefficient buffers of progressive
// files): a picture that needs more is refused instead of allocated.
constexpr long kJpegMaxMemory = 1L << 30;
// Progressive files with more scans than this are refused (each scan makes
// the decoder pass over the whole picture again).
constexpr int kJpegMaxScans = 1000;

std::string g_message;

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

struct JpegProgress {
  jpeg_progress_mgr pub;
  j_decompress_ptr cinfo;
};

void ErrorExit(j_common_ptr cinfo) {
  JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->text);
  longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // A file that ends early would decode as grey below the cut: an error.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) ErrorExit(cinfo);
  if (level < 0) cinfo->err->num_warnings++;
}

void Progress(j_common_ptr cinfo) {
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->is_decompressor && d->input_scan_number > kJpegMaxScans) {
    cinfo->err->msg_code = JERR_NOTIMPL;
    JpegError* err = reinterpret_cast<JpegError*>(cinfo->err);
    std::snprintf(err->text, sizeof err->text, "JPEG file has more than %d scans", kJpegMaxScans);
    longjmp(err->jump, 1);
  }
}

// One decoding: the file's bytes in, geometry and (when pixels is set) the
// pixels out. Plain data only.
struct Decode {
  const uint8_t* data;
  size_t size;
  uint8_t* pixels;
  int64_t capacity;
  int32_t width;
  int32_t height;
  int32_t components;  // delivered: 1 or 3
  const char* refusal; // set when the picture is refused before decoding
  // A smaller picture that will do (0, 0: the whole), and where the rows go
  // once the size is known (instead of pixels).
  int32_t atLeastWidth, atLeastHeight;
  JpegAllocate allocate;
  void* context;
};

// The largest reduction of libjpeg's scaled inverse DCT (1/8, 1/4, 1/2)
// that leaves the picture at least atLeast in both sides, else 1. Only
// reductions that divide both sides: the picture keeps its exact aspect, so
// a caller that fits it into a box gets the size the whole picture gives.
unsigned int Reduction(const jpeg_decompress_struct* cinfo, int32_t atLeastWidth, int32_t atLeastHeight) {
  if (atLeastWidth <= 0 || atLeastHeight <= 0) return 1;
  for (unsigned int denom = 8; denom >= 2; denom /= 2) {
    if (cinfo->image_width % denom != 0 || cinfo->image_height % denom != 0) continue;
    if (int64_t(cinfo->image_width / denom) >= atLeastWidth &&
        int64_t(cinfo->image_height / denom) >= atLeastHeight)
      return denom;
  }
  return 1;
}

jpeg_error_mgr* SetupErrors(JpegError* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = ErrorExit;
  err->pub.emit_message = EmitMessage;
  err->text[0] = '\0';
  return &err->pub;
}

// Sets the output colour space; returns the components delivered.
int32_t ChooseOutput(jpeg_decompress_struct* cinfo) {
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
      cinfo->out_color_space = JCS_GRAYSCALE;
      return 1;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;  // to blue-green-red below
      return 3;
    default:
      cinfo->out_color_space = JCS_EXT_BGR;
      return 3;
  }
}

// The header's claim against the file: every 8 x 8 block of the first
// component costs a Huffman-coded file at least one bit; arithmetic coding
// can go lower, so it is held to a generous ratio instead.
bool InProportion(const jpeg_decompress_struct* cinfo, size_t fileSize) {
  const int64_t blocks = ((int64_t(cinfo->image_width) + 7) / 8) * ((int64_t(cinfo->image_height) + 7) / 8);
  const int64_t bits = int64_t(fileSize) * 8;
  return cinfo->arith_code ? blocks <= bits * 64 : blocks <= bits;
}

bool RunDecode(Decode* d, JpegError* err) {
  jpeg_decompress_struct cinfo;
  JpegProgress progress;
  cinfo.err = SetupErrors(err);
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMaxMemory;
  progress.pub.progress_monitor = Progress;
  progress.cinfo = &cinfo;
  cinfo.progress = &progress.pub;
  jpeg_mem_src(&cinfo, d->data, static_cast<unsigned long>(d->size));
  jpeg_read_header(&cinfo, TRUE);
  const int32_t components = ChooseOutput(&cinfo);
  d->width = int32_t(cinfo.image_width);
  d->height = int32_t(cinfo.image_height);
  d->components = components;
  if (!ImgGeometryValid(d->width, d->height, components * 8) || !InProportion(&cinfo, d->size)) {
    d->refusal = "JPEG picture size out of proportion to its file";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (const unsigned int denom = Reduction(&cinfo, d->atLeastWidth, d->atLeastHeight); denom > 1) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = denom;
    jpeg_calc_output_dimensions(&cinfo);
    d->width = int32_t(cinfo.output_width);
    d->height = int32_t(cinfo.output_height);
  }
  if (d->pixels == nullptr && d->allocate != nullptr)
    d->pixels = d->allocate(d->context, d->width, d->height, components, &d->capacity);
  if (d->pixels == nullptr) {
    if (d->allocate != nullptr) d->refusal = "JPEG picture without memory for its pixels";
    jpeg_destroy_decompress(&cinfo);
    return d->allocate == nullptr;
  }
  const int64_t rowBytes = int64_t(d->width) * components;
  if (rowBytes * d->height > d->capacity) {
    d->refusal = "JPEG picture larger than its buffer";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const bool cmyk = cinfo.out_color_space == JCS_CMYK;
  // jpeg_read_scanlines writes output_width x output_components samples a
  // row: the rows (and the four-sample row of CMYK) are made for that.
  if (int64_t(cinfo.output_width) != d->width || int64_t(cinfo.output_height) != d->height ||
      cinfo.output_components != (cmyk ? 4 : components)) {
    d->refusal = "JPEG decoder output differs from the picture's header";
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  // A row of four-sample pixels, from libjpeg's pool (released with it).
  JSAMPROW cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                       JDIMENSION(d->width) * 4, 1)[0]
                          : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* row = d->pixels + int64_t(cinfo.output_scanline) * rowBytes;
    if (!cmyk) {
      JSAMPROW rows[1] = {row};
      jpeg_read_scanlines(&cinfo, rows, 1);
      continue;
    }
    JSAMPROW rows[1] = {cmykRow};
    jpeg_read_scanlines(&cinfo, rows, 1);
    for (int32_t x = 0; x < d->width; ++x) {
      const uint8_t* s = cmykRow + 4 * int64_t(x);
      int c = s[0], m = s[1], y = s[2], k = s[3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      row[3 * x] = uint8_t((y * k + 127) / 255);
      row[3 * x + 1] = uint8_t((m * k + 127) / 255);
      row[3 * x + 2] = uint8_t((c * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct Encode {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t quality;
  unsigned char* out;     // libjpeg's output block (malloc)
  unsigned long outSize;
};

bool RunEncode(Encode* e, JpegError* err) {
  jpeg_compress_struct cinfo;
  cinfo.err = SetupErrors(err);
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &e->out, &e->outSize);
  cinfo.image_width = JDIMENSION(e->width);
  cinfo.image_height = JDIMENSION(e->height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, e->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const int64_t rowBytes = int64_t(e->width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(e->pixels + int64_t(cinfo.next_scanline) * rowBytes)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

int Decoded(Decode* d, const char* name, int64_t* fileSize = nullptr) {
  g_message.clear();
  std::vector<uint8_t> bytes;
  if (!ImgLibReadFile(name, bytes, 0, g_message)) return 1;
  if (fileSize != nullptr) *fileSize = int64_t(bytes.size());
  d->data = bytes.data();
  d->size = bytes.size();
  d->refusal = nullptr;
  JpegError err;
  if (RunDecode(d, &err)) return 0;
  g_message = d->refusal != nullptr ? d->refusal : err.text;
  return 1;
}

}  // namespace

int info_JPEG_file(const char* name, int32_t* width, int32_t* height, int32_t* components, int64_t* fileSize) {
  Decode d{};
  *fileSize = 0;
  const int r = Decoded(&d, name, fileSize);
  *width = d.width;
  *height = d.height;
  *components = d.components;
  return r;
}

int read_JPEG_file(const char* name, uint8_t* pixels, int64_t capacity, int32_t* width,
                   int32_t* height, int32_t* components) {
  if (pixels == nullptr) return 1;
  Decode d{};
  d.pixels = pixels;
  d.capacity = capacity;
  const int r = Decoded(&d, name);
  *width = d.width;
  *height = d.height;
  *components = d.components;
  return r;
}

int load_JPEG_file(const char* name, int32_t atLeastWidth, int32_t atLeastHeight,
                   JpegAllocate allocate, void* context, int32_t* width, int32_t* height,
                   int32_t* components) {
  if (allocate == nullptr) return 1;
  Decode d{};
  d.atLeastWidth = atLeastWidth;
  d.atLeastHeight = atLeastHeight;
  d.allocate = allocate;
  d.context = context;
  const int r = Decoded(&d, name);
  *width = d.width;
  *height = d.height;
  *components = d.components;
  return r;
}

int write_JPEG_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t quality) {
  g_message.clear();
  Encode e{pixels, width, height, quality, nullptr, 0};
  JpegError err;
  const bool encoded = RunEncode(&e, &err);
  if (!encoded) g_message = err.text;
  const bool written = encoded && ImgLibWriteFile(name, e.out, e.outSize, g_message);
  std::free(e.out);
  return written ? 0 : 1;
}

const char* ImgLibJpegMessage() { return g_message.c_str(); }

}  // namespace zelo
