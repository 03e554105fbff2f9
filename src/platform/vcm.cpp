#include "platform/vcm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "foundation/basic.h"
#include "foundation/threads.h"
#include "platform/dib.h"
#include "platform/avlog.h"
#include "platform/avpicture.h"

namespace zelo::vfw {
namespace {

enum class QualityKind { None, QScale, Lambda };

constexpr AVPixelFormat kNone[] = {AV_PIX_FMT_NONE};
constexpr AVPixelFormat kRgb24[] = {AV_PIX_FMT_RGB24, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kRgb555[] = {AV_PIX_FMT_RGB555LE, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kBgr0[] = {AV_PIX_FMT_BGR0, AV_PIX_FMT_GBRP, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kPal8[] = {AV_PIX_FMT_PAL8, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kGbrp[] = {AV_PIX_FMT_GBRP, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kYuvj[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
constexpr AVPixelFormat kYuv420[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};

struct CodecDef {
  FOURCC fcc;
  const char* encoder;  // FFmpeg encoder name
  const char* name;
  const char* description;
  uint32_t flags;
  int32_t multiple;  // width and height must be multiples of this
  int32_t maxSide;
  const AVPixelFormat* pix[4];  // what the encoder is fed for 8, 16, 24 and 32-bit input
  QualityKind quality;
  int32_t defaultQuality;
  int32_t defaultKeyRate;
  FOURCC aliases[2];
  // MS Video 1 puts its key frame one frame after the interval it is given.
  int32_t keyIntervalBias = 0;
  // The fewest pixels a frame must have: libavcodec's Ut Video encoder
  // writes frames of 2 or 3 pixels that no decoder reads back.
  int32_t minPixels = 1;
};

// Temporal compressors put a key frame every 15 frames by default (MPEG-4:
// every 120); intra-only ones report 1, every frame being a key frame.
const CodecDef kCodecs[] = {
    {FourCC("cvid"), "cinepak", "Cinepak", "Cinepak (libavcodec)", VIDCF_QUALITY | VIDCF_TEMPORAL,
     4, kMaxDibSide, {kRgb24, kRgb24, kRgb24, kRgb24}, QualityKind::Lambda, 7500, 15, {}},
    {FourCC("MSVC"), "msvideo1", "MS Video 1", "Microsoft Video 1 (libavcodec)", VIDCF_TEMPORAL,
     4, kMaxDibSide, {kNone, kRgb555, kNone, kNone}, QualityKind::None, 0, 15,
     {FourCC("CRAM"), FourCC("WHAM")}, -1},
    {FourCC("MJPG"), "mjpeg", "Motion JPEG", "Motion JPEG (libavcodec)",
     VIDCF_QUALITY | VIDCF_CRUNCH, 1, kMaxDibSide, {kYuvj, kYuvj, kYuvj, kYuvj},
     QualityKind::QScale, 8500, 1, {}},
    {FourCC("HFYU"), "huffyuv", "Huffyuv", "Huffyuv lossless (libavcodec)", 0, 1, kMaxDibSide,
     {kRgb24, kRgb24, kRgb24, kRgb24}, QualityKind::None, 0, 1, {}},
    {FourCC("FFVH"), "ffvhuff", "FFV Huffyuv", "FFmpeg Huffyuv variant, lossless (libavcodec)", 0,
     1, kMaxDibSide, {kRgb24, kRgb24, kRgb24, kRgb24}, QualityKind::None, 0, 1, {}},
    {FourCC("FFV1"), "ffv1", "FFV1", "FFV1 lossless (libavcodec)", VIDCF_TEMPORAL, 1, kMaxDibSide,
     {kBgr0, kBgr0, kBgr0, kBgr0}, QualityKind::None, 0, 15, {}},
    {FourCC("ULRG"), "utvideo", "Ut Video RGB", "Ut Video RGB, lossless (libavcodec)", 0, 1,
     kMaxDibSide, {kGbrp, kGbrp, kGbrp, kGbrp}, QualityKind::None, 0, 1, {}, 0, 4},
    {FourCC("FMP4"), "mpeg4", "MPEG-4", "MPEG-4 part 2 video (libavcodec)",
     VIDCF_QUALITY | VIDCF_CRUNCH | VIDCF_TEMPORAL, 2, 8190, {kYuv420, kYuv420, kYuv420, kYuv420},
     QualityKind::QScale, 7500, 120, {FourCC("XVID")}},
    {FourCC("ZMBV"), "zmbv", "ZMBV", "Zip Motion Blocks Video, lossless (libavcodec)",
     VIDCF_TEMPORAL, 1, kMaxDibSide, {kPal8, kRgb555, kBgr0, kBgr0}, QualityKind::None, 0, 15,
     {}},
    {FourCC("MPNG"), "png", "PNG", "PNG frames, lossless (libavcodec)", 0, 1, kMaxDibSide,
     {kPal8, kRgb24, kRgb24, kRgb24}, QualityKind::None, 0, 1, {}},
};

const AVCodec* EncoderOf(const CodecDef& d) { return avcodec_find_encoder_by_name(d.encoder); }

// The compressor a FOURCC names (its own or an alias, any case), if installed.
const CodecDef* FindCodec(FOURCC fcc) {
  FOURCC l = FourCCLower(fcc);
  for (const CodecDef& d : kCodecs) {
    bool match = FourCCLower(d.fcc) == l;
    for (FOURCC a : d.aliases) match = match || (a != 0 && FourCCLower(a) == l);
    if (match) return EncoderOf(d) != nullptr ? &d : nullptr;
  }
  return nullptr;
}

VcmState DefaultState(const CodecDef& d) {
  VcmState s;
  s.fcc = d.fcc;
  s.quality = d.flags & VIDCF_QUALITY ? d.defaultQuality : 0;
  s.keyFrameEvery = d.defaultKeyRate;
  return s;
}

void CopyText(char* dst, size_t room, const char* src) {
  std::strncpy(dst, src, room - 1);
  dst[room - 1] = '\0';
}

void FillInfo(const CodecDef& d, FOURCC fcc, ICINFO& info) {
  info = ICINFO{};
  info.dwSize = sizeof(ICINFO);
  info.fccType = ICTYPE_VIDEO;
  info.fccHandler = fcc;
  info.dwFlags = d.flags;
  info.dwVersion = LIBAVCODEC_VERSION_INT;
  info.dwVersionICM = 0x0104;
  CopyText(info.szName, sizeof info.szName, d.name);
  CopyText(info.szDescription, sizeof info.szDescription, d.description);
  CopyText(info.szDriver, sizeof info.szDriver, "libavcodec");
}

// The header behind a message parameter, with the colour table or masks
// that follow it.
bool HeaderBlock(uintptr_t p, std::vector<uint8_t>& out) {
  if (p == 0) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  BITMAPINFOHEADER h = GetInfoHeader(b);
  size_t size = std::clamp<size_t>(h.biSize, kInfoHeaderSize, 124);
  if (h.biCompression == BI_BITFIELDS && size < 52) size = 52;
  if (h.biBitCount <= 8 && h.biBitCount > 0)
    size += 4 * (h.biClrUsed > 0 ? std::min<uint32_t>(h.biClrUsed, 256) : (1u << h.biBitCount));
  out.assign(b, b + size);
  return true;
}

int DepthSlot(int bits) {
  switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 32: return 3;
    default: return -1;
  }
}

// The pixel format the encoder is fed for an input format, or NONE when the
// compressor does not take it.
AVPixelFormat EncoderInput(const CodecDef& d, const DibFormat& in) {
  if (in.compression != BI_RGB && in.compression != BI_BITFIELDS) return AV_PIX_FMT_NONE;
  if (in.PixFmt() == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
  if (in.width % d.multiple != 0 || in.height % d.multiple != 0) return AV_PIX_FMT_NONE;
  if (in.width > d.maxSide || in.height > d.maxSide) return AV_PIX_FMT_NONE;
  if (int64_t(in.width) * in.height < d.minPixels) return AV_PIX_FMT_NONE;
  int slot = DepthSlot(in.bits);
  if (slot < 0) return AV_PIX_FMT_NONE;
  const AVCodec* codec = EncoderOf(d);
  if (codec == nullptr) return AV_PIX_FMT_NONE;
  for (const AVPixelFormat* f = d.pix[slot]; *f != AV_PIX_FMT_NONE; ++f) {
    if (codec->pix_fmts == nullptr) return *f;
    for (const AVPixelFormat* e = codec->pix_fmts; *e != AV_PIX_FMT_NONE; ++e)
      if (*e == *f) return *f;
  }
  return AV_PIX_FMT_NONE;
}

int DecodedBits(AVPixelFormat f) {
  if (f == AV_PIX_FMT_PAL8) return 8;
  if (f == AV_PIX_FMT_RGB555LE) return 16;
  return 24;
}

// Quality 0..10000 over the quantiser's whole range, 31 (coarsest) to 1
// (finest): 10000 is near-lossless.
int32_t QScale(int32_t quality) {
  return 1 + int32_t(std::lround((10000 - std::clamp(quality, 0, 10000)) * 30 / 10000.0));
}

// Motion JPEG at the highest qualities keeps the full colour resolution:
// with the colours at a quarter of it, a photograph stays near 37 dB
// whatever the quantiser.
constexpr int32_t kFullChromaQuality = 9000;

// Cinepak's rate-distortion weight: its own default at quality 7500,
// halving for every 1250 more.
int32_t CinepakLambda(int32_t quality) {
  return int32_t(std::lround(2.0 * FF_LAMBDA_SCALE *
                             std::pow(2.0, (7500 - std::clamp(quality, 0, 10000)) / 1250.0)));
}

// Settings an encoder runs with.
struct Settings {
  int32_t quality = 0;
  int32_t keyEvery = 1;
  int32_t bytesPerSecond = 0;
  int32_t effort = -1;
  std::string options;
};

Settings FromState(const CodecDef& d, const VcmState& s) {
  Settings e;
  e.quality = s.quality;
  e.keyEvery = std::max(1, s.keyFrameEvery);
  e.bytesPerSecond = d.flags & VIDCF_CRUNCH ? s.bytesPerSecond : 0;
  e.effort = s.effort;
  e.options = s.options;
  return e;
}

struct OpenedEncoder {
  AVCodecContext* ctx = nullptr;
  AVPixelFormat input = AV_PIX_FMT_NONE;
  std::vector<uint8_t> format;  // the compressed stream's format block
  ~OpenedEncoder() { avcodec_free_context(&ctx); }
};

// Opens the encoder of d for the input format and builds the output format.
bool OpenEncoder(const CodecDef& d, FOURCC fcc, const DibFormat& in, const Settings& set,
                 uint32_t scale, uint32_t rate, OpenedEncoder& out) {
  out.input = EncoderInput(d, in);
  const AVCodec* codec = EncoderOf(d);
  if (out.input == AV_PIX_FMT_NONE || codec == nullptr) return false;
  if (out.input == AV_PIX_FMT_YUVJ420P && set.bytesPerSecond == 0 && set.quality >= kFullChromaQuality)
    out.input = AV_PIX_FMT_YUVJ444P;
  AVCodecContext* c = out.ctx = avcodec_alloc_context3(codec);
  if (c == nullptr) return false;
  c->width = in.width;
  c->height = in.height;
  c->pix_fmt = out.input;
  AVRational tb{1, 25};
  if (scale > 0 && rate > 0) av_reduce(&tb.num, &tb.den, scale, rate, 65535);
  c->time_base = tb;
  c->framerate = av_inv_q(tb);
  // One thread inside the codec: its frame threads hold samples back until
  // the end of the stream (a writer could not put sound after them), and
  // its slice threads change the stream (FFV1 cuts slices, MJPEG adds
  // restart markers). With more threads the whole encoder runs on a thread
  // of its own instead (AsyncEncoder).
  c->thread_count = 1;
  c->max_b_frames = 0;  // one sample per frame, in order
  c->gop_size = set.keyEvery;
  c->keyint_min = std::max(0, set.keyEvery + d.keyIntervalBias);
  c->codec_tag = fcc;
  if (d.quality == QualityKind::QScale) {
    if (set.bytesPerSecond > 0) {
      c->bit_rate = int64_t(set.bytesPerSecond) * 8;
    } else {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = QScale(set.quality) * FF_QP2LAMBDA;
      c->qmin = 1;  // the encoders' lower limit of 2 would cut the finest step off
    }
  }
  if (set.effort >= 0) {
    if (d.fcc == FourCC("ZMBV") || d.fcc == FourCC("MPNG")) c->compression_level = set.effort;
    if (d.fcc == FourCC("FFV1") && set.effort >= 6) {
      av_opt_set_int(c->priv_data, "coder", 1, 0);
      av_opt_set_int(c->priv_data, "context", 1, 0);
    }
    if (d.fcc == FourCC("FMP4") && set.effort >= 6) av_opt_set(c, "mbd", "rd", 0);
  }
  // Checked when they were set; an encoder that refuses them now opens without.
  if (!set.options.empty()) av_set_options_string(c->priv_data, set.options.c_str(), "=", ":");
  if (avcodec_open2(c, codec, nullptr) < 0) return false;

  int bits = c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : DecodedBits(out.input);
  size_t extra = c->extradata_size > 0 ? size_t(c->extradata_size) : 0;
  size_t table = bits == 8 ? 1024 : 0;
  out.format.assign(size_t(kInfoHeaderSize) + extra + table, 0);
  BITMAPINFOHEADER h{};
  h.biSize = kInfoHeaderSize;
  h.biWidth = in.width;
  h.biHeight = in.height;
  h.biPlanes = 1;
  h.biBitCount = uint16_t(bits);
  h.biCompression = fcc;
  h.biSizeImage = uint32_t(DibRowBytes(in.width, bits) * in.height);
  h.biClrUsed = bits == 8 ? 256 : 0;
  PutInfoHeader(out.format.data(), h);
  if (extra) std::memcpy(out.format.data() + kInfoHeaderSize, c->extradata, extra);
  // The colour table goes last, where AVI readers look for it.
  if (table) std::memcpy(out.format.data() + kInfoHeaderSize + extra, in.palette, table);
  return true;
}

class Encoder final : public VideoEncoder {
 public:
  // The size check of Encode.
  bool Accepts(const uint8_t* bits, int64_t size) const {
    const int64_t need = in_.rowBytes * (in_.height - 1) + (int64_t(in_.width) * in_.bits + 7) / 8;
    return bits != nullptr && size >= need;
  }

  Encoder(const CodecDef& d, const DibFormat& in, const Settings& set)
      : def_(d), in_(in), set_(set) {}
  ~Encoder() override {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
  }

  bool Start(FOURCC fcc, uint32_t scale, uint32_t rate) {
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    return frame_ && pkt_ && OpenEncoder(def_, fcc, in_, set_, scale, rate, enc_);
  }

  const std::vector<uint8_t>& OutputFormat() const override { return enc_.format; }
  uint32_t Quality() const override {
    return def_.quality != QualityKind::None ? uint32_t(set_.quality) : 0xFFFFFFFFu;
  }
  int64_t FramesDone() const override { return frames_; }  // Encode hands out at once

  HRESULT Encode(const uint8_t* bits, int64_t size, const Sink& sink) override {
    int64_t need = in_.rowBytes * (in_.height - 1) + (int64_t(in_.width) * in_.bits + 7) / 8;
    if (bits == nullptr || size < need) return AVIERR_BADSIZE;
    AVCodecContext* c = enc_.ctx;
    if (!av::WritableFrame(frame_, c->pix_fmt, c->width, c->height)) return AVIERR_MEMORY;
    DibPlanes planes;
    DibToPlanes(const_cast<uint8_t*>(bits), in_.rowBytes, in_.height, in_.topDown, in_.palette,
                in_.colors, planes);
    if (!scaler_.Convert(planes.AsPicture(in_.PixFmt(), c->width, c->height), av::PictureOf(frame_)))
      return AVIERR_COMPRESSOR;
    frame_->pts = frames_;
    frame_->pict_type = frames_ % set_.keyEvery == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (def_.quality == QualityKind::QScale && set_.bytesPerSecond == 0)
      frame_->quality = c->global_quality;
    if (def_.quality == QualityKind::Lambda) frame_->quality = CinepakLambda(set_.quality) + 1;
    ++frames_;
    if (avcodec_send_frame(c, frame_) < 0) return AVIERR_COMPRESSOR;
    return Drain(sink);
  }

  HRESULT Flush(const Sink& sink) override {
    if (flushed_) return AVIERR_OK;
    flushed_ = true;
    if (avcodec_send_frame(enc_.ctx, nullptr) < 0) return AVIERR_COMPRESSOR;
    return Drain(sink);
  }

 private:
  HRESULT Drain(const Sink& sink) {
    for (;;) {
      int r = avcodec_receive_packet(enc_.ctx, pkt_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return AVIERR_OK;
      if (r < 0) return AVIERR_COMPRESSOR;
      HRESULT w = sink(pkt_->data, pkt_->size, (pkt_->flags & AV_PKT_FLAG_KEY) != 0);
      av_packet_unref(pkt_);
      if (w != AVIERR_OK) return w;
    }
  }

  const CodecDef& def_;
  DibFormat in_;
  Settings set_;
  OpenedEncoder enc_;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  av::Scaler scaler_{SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP};
  int64_t frames_ = 0;
  bool flushed_ = false;
};

// Encoders on threads of their own: the caller's thread reads and converts
// the next pictures while they compress. One encoder takes every frame in
// order; several (for codecs whose frames do not depend on each other, see
// Independent) take the next frame as they become free, each frame coded
// alone as the one encoder would code it. Samples reach the sink on the
// caller's thread in frame order, so the stream is the one the encoder gives
// on the caller's thread. At most kDepth frames per encoder wait.
class AsyncEncoder final : public VideoEncoder {
 public:
  explicit AsyncEncoder(std::vector<std::unique_ptr<Encoder>> inner)
      : inner_(std::move(inner)),
        work_(inner_.size(), [this](size_t worker, Job& job) { Code(*inner_[worker], job); }) {}

  const std::vector<uint8_t>& OutputFormat() const override { return inner_[0]->OutputFormat(); }
  uint32_t Quality() const override { return inner_[0]->Quality(); }
  int64_t FramesDone() const override { return delivered_; }
  void SetFrameDone(std::function<HRESULT()> done) override { frameDone_ = std::move(done); }

  HRESULT Encode(const uint8_t* bits, int64_t size, const Sink& sink) override {
    if (!inner_[0]->Accepts(bits, size)) return AVIERR_BADSIZE;
    const size_t depth = kDepth * inner_.size();
    if (!frames_ || frameBytes_ != size) {  // buffers of the frames' size
      frames_ = std::make_shared<BufferPool>(size_t(size), depth + 1);
      frameBytes_ = size;
    }
    Job job;
    job.frame = frames_->Take();
    if (job.frame == nullptr) return AVIERR_MEMORY;
    std::memcpy(job.frame.get(), bits, size_t(size));
    job.bytes = size;
    // Room first: the oldest frames go to the sink.
    while (work_.InFlight() >= depth && error_ == AVIERR_OK)
      if (HRESULT r = Deliver(sink, true); r != AVIERR_OK) return r;
    if (error_ != AVIERR_OK) return error_;
    work_.Submit(std::move(job));
    return Deliver(sink, false);
  }

  HRESULT Sync(const Sink& sink) override {
    while (work_.InFlight() > 0 && error_ == AVIERR_OK)
      if (HRESULT r = Deliver(sink, true); r != AVIERR_OK) return r;
    if (HRESULT r = Deliver(sink, false); r != AVIERR_OK) return r;
    return error_;
  }

  HRESULT Flush(const Sink& sink) override {
    if (HRESULT r = Sync(sink); r != AVIERR_OK) return r;
    // The workers are idle. Frames coded alone leave nothing behind, so
    // only one encoder taking every frame can hold samples back here.
    for (auto& e : inner_)
      if (HRESULT r = e->Flush(sink); r != AVIERR_OK) return r;
    return AVIERR_OK;
  }

 private:
  static constexpr size_t kDepth = 2;
  struct Sample {
    std::vector<uint8_t> data;
    bool key;
  };
  struct Job {
    std::shared_ptr<uint8_t[]> frame;
    int64_t bytes = 0;
    std::vector<Sample> out;
  };

  // Hands the samples of the frames done to the sink, in frame order: the
  // oldest frame once it is done when `wait` is set, and every frame after
  // it that is done already.
  HRESULT Deliver(const Sink& sink, bool wait) {
    while (Job* job = work_.Front(wait)) {
      wait = false;
      const std::vector<Sample> out = std::move(job->out);
      work_.PopFront();
      for (const Sample& s : out)
        if (HRESULT r = sink(s.data.data(), int32_t(s.data.size()), s.key); r != AVIERR_OK) return r;
      ++delivered_;
      if (frameDone_)
        if (HRESULT r = frameDone_(); r != AVIERR_OK) return r;
    }
    return AVIERR_OK;
  }

  // A worker's part: one frame through its encoder.
  void Code(Encoder& encoder, Job& job) {
    HRESULT r = AVIERR_MEMORY;
    try {
      r = encoder.Encode(job.frame.get(), job.bytes, [&job](const uint8_t* d, int32_t n, bool key) {
        job.out.push_back(Sample{std::vector<uint8_t>(d, d + n), key});
        return AVIERR_OK;
      });
    } catch (const std::bad_alloc&) {
    }
    job.frame.reset();  // back to the pool
    HRESULT none = AVIERR_OK;
    if (r != AVIERR_OK) error_.compare_exchange_strong(none, r);
  }

  std::vector<std::unique_ptr<Encoder>> inner_;
  std::atomic<HRESULT> error_{AVIERR_OK};  // the first failure of a worker
  int64_t delivered_ = 0;
  std::shared_ptr<BufferPool> frames_;  // copies of the frames given
  int64_t frameBytes_ = 0;
  std::function<HRESULT()> frameDone_;
  OrderedWork<Job> work_;  // last: its workers start once the rest is set up
};

// Whether every frame of the codec is coded alone, the same whatever came
// before it, so that several encoders may share the frames: intra-only
// codecs without rate control (a data rate carries state from frame to
// frame) and without adaptive tables (Huffyuv's "context" option).
bool Independent(const CodecDef& d, const Settings& set) {
  return !(d.flags & VIDCF_TEMPORAL) && set.bytesPerSecond == 0 &&
         set.options.find("context") == std::string::npos;
}

}  // namespace

// An open compressor, or (def none) a decompressor that is only described.
struct IcInstance {
  const CodecDef* def;
  FOURCC fcc;
  uint32_t mode;
  VcmState state;
  const AVCodecDescriptor* decoder = nullptr;
};

namespace {

// A decoder FFmpeg has for an AVI FOURCC outside the compressors' list.
const AVCodecDescriptor* DecoderOnly(FOURCC fcc) {
  const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
  AVCodecID id = av_codec_get_id(tags, fcc);
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return nullptr;
  return avcodec_descriptor_get(id);
}

void FillDecoderInfo(const AVCodecDescriptor& d, FOURCC fcc, ICINFO& info) {
  info = ICINFO{};
  info.dwSize = sizeof(ICINFO);
  info.fccType = ICTYPE_VIDEO;
  info.fccHandler = fcc;
  info.dwVersion = LIBAVCODEC_VERSION_INT;
  info.dwVersionICM = 0x0104;
  CopyText(info.szName, sizeof info.szName, d.name);
  CopyText(info.szDescription, sizeof info.szDescription, d.long_name ? d.long_name : d.name);
  CopyText(info.szDriver, sizeof info.szDriver, "libavcodec");
}

}  // namespace

void PutVcmState(uint8_t* b, const VcmState& s) {
  std::memset(b, 0, kVcmStateSize);
  PutLE32(b, FourCC("ZVCS"));
  PutLE16(b + 4, kVcmStateVersion);
  PutLE16(b + 6, kVcmStateSize);
  PutLE32(b + 8, s.fcc);
  PutLE32(b + 12, uint32_t(s.quality));
  PutLE32(b + 16, uint32_t(s.keyFrameEvery));
  PutLE32(b + 20, uint32_t(s.bytesPerSecond));
  PutLE32(b + 24, uint32_t(s.effort));
  const size_t n = std::min(s.options.size(), size_t(kVcmOptionsMax));
  std::memcpy(b + 32, s.options.data(), n);
}

bool GetVcmState(const uint8_t* b, int32_t size, VcmState& out) {
  if (b == nullptr || size < 32 || GetLE32(b) != FourCC("ZVCS")) return false;
  const uint16_t version = GetLE16(b + 4), blockSize = GetLE16(b + 6);
  const bool v1 = version == 1 && blockSize == 32;
  const bool v2 = version == kVcmStateVersion && blockSize == kVcmStateSize && size >= kVcmStateSize;
  if (!v1 && !v2) return false;
  VcmState s;
  s.fcc = GetLE32(b + 8);
  s.quality = int32_t(GetLE32(b + 12));
  s.keyFrameEvery = int32_t(GetLE32(b + 16));
  s.bytesPerSecond = int32_t(GetLE32(b + 20));
  s.effort = int32_t(GetLE32(b + 24));
  if (s.quality < 0 || s.quality > 10000 || s.keyFrameEvery < 1 || s.keyFrameEvery > 100000 ||
      s.bytesPerSecond < 0 || s.effort < -1 || s.effort > 9)
    return false;
  if (v2) {
    const char* text = reinterpret_cast<const char*>(b + 32);
    const size_t n = strnlen(text, size_t(kVcmOptionsMax) + 1);
    if (n > size_t(kVcmOptionsMax)) return false;  // not terminated
    for (size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(text[i]) < 0x20 || static_cast<unsigned char>(text[i]) > 0x7E) return false;
    s.options.assign(text, n);
  }
  out = s;
  return true;
}

namespace {

VcmAboutHandler& AboutHandler() {
  static VcmAboutHandler* h = new VcmAboutHandler;
  return *h;
}
VcmConfigureHandler& ConfigureHandler() {
  static VcmConfigureHandler* h = new VcmConfigureHandler;
  return *h;
}

const char* OptionType(AVOptionType t) {
  switch (t) {
    case AV_OPT_TYPE_FLAGS: return "flags";
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64: return "int";
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT: return "float";
    case AV_OPT_TYPE_STRING: return "string";
    case AV_OPT_TYPE_RATIONAL: return "rational";
    case AV_OPT_TYPE_BOOL: return "bool";
    default: return "other";
  }
}

}  // namespace

std::vector<VcmOption> VcmCodecOptions(FOURCC fcc) {
  std::vector<VcmOption> out;
  const CodecDef* d = FindCodec(fcc);
  const AVCodec* codec = d ? EncoderOf(*d) : nullptr;
  if (codec == nullptr || codec->priv_class == nullptr) return out;
  const AVOption* o = nullptr;
  while ((o = av_opt_next(&codec->priv_class, o)) != nullptr) {
    if (o->type == AV_OPT_TYPE_CONST) {
      for (VcmOption& v : out)
        if (o->unit != nullptr && v.type != "const" && !v.choices.empty() && v.choices[0] == o->unit)
          v.choices.push_back(o->name);
      continue;
    }
    if (!(o->flags & AV_OPT_FLAG_ENCODING_PARAM) || !(o->flags & AV_OPT_FLAG_VIDEO_PARAM)) continue;
    VcmOption v;
    v.name = o->name;
    v.help = o->help ? o->help : "";
    v.type = OptionType(o->type);
    v.minimum = o->min;
    v.maximum = o->max;
    char buf[64];
    switch (o->type) {
      case AV_OPT_TYPE_DOUBLE:
      case AV_OPT_TYPE_FLOAT:
        std::snprintf(buf, sizeof buf, "%g", o->default_val.dbl);
        v.fallback = buf;
        break;
      case AV_OPT_TYPE_STRING:
        v.fallback = o->default_val.str ? o->default_val.str : "";
        break;
      case AV_OPT_TYPE_FLAGS:
      case AV_OPT_TYPE_INT:
      case AV_OPT_TYPE_INT64:
      case AV_OPT_TYPE_BOOL:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(o->default_val.i64));
        v.fallback = buf;
        break;
      default:
        continue;  // nothing a form can edit as a number or a text
    }
    // The unit goes first while constants are gathered, then comes off.
    if (o->unit != nullptr) v.choices.push_back(o->unit);
    out.push_back(v);
  }
  for (VcmOption& v : out)
    if (!v.choices.empty()) v.choices.erase(v.choices.begin());
  return out;
}

std::string VcmCheckOptions(FOURCC fcc, const std::string& options) {
  if (options.size() > size_t(kVcmOptionsMax)) return "The options are too long.";
  for (unsigned char c : options)
    if (c < 0x20 || c > 0x7E) return "The options hold a character that is not plain text.";
  const CodecDef* d = FindCodec(fcc);
  const AVCodec* codec = d ? EncoderOf(*d) : nullptr;
  if (codec == nullptr) return "The compressor is not installed.";
  if (options.empty()) return {};
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return "Out of memory.";
  int r = codec->priv_class ? av_set_options_string(c->priv_data, options.c_str(), "=", ":")
                            : AVERROR_OPTION_NOT_FOUND;
  avcodec_free_context(&c);
  if (r >= 0) return {};
  char err[128];
  av_strerror(r, err, sizeof err);
  return std::string("The compressor does not take \"") + options + "\": " + err;
}

std::string VcmAboutText(FOURCC fcc) {
  const CodecDef* d = FindCodec(fcc);
  const AVCodec* codec = d ? EncoderOf(*d) : nullptr;
  if (codec == nullptr) return {};
  const unsigned v = avcodec_version();
  std::string text = std::string(d->description) + "\n\nEncoder: " + codec->name;
  if (codec->long_name) text += std::string(" (") + codec->long_name + ")";
  text += "\nlibavcodec " + std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) +
          "." + std::to_string(AV_VERSION_MICRO(v));
  text += "\nLicence: ";
  text += avcodec_license();
  return text;
}

void SetVcmBoxHandlers(VcmAboutHandler about, VcmConfigureHandler configure) {
  AboutHandler() = std::move(about);
  ConfigureHandler() = std::move(configure);
}

bool ICInfo(FOURCC type, FOURCC handler, ICINFO* info) {
  av::QuietLog();
  if (info == nullptr || (type != ICTYPE_VIDEO && type != 0)) return false;
  if (handler < 256) {
    uint32_t n = 0;
    for (const CodecDef& d : kCodecs) {
      if (EncoderOf(d) == nullptr) continue;
      if (n++ == handler) {
        FillInfo(d, d.fcc, *info);
        return true;
      }
    }
    return false;
  }
  if (const CodecDef* d = FindCodec(handler)) {
    FillInfo(*d, d->fcc, *info);
    return true;
  }
  if (IsUncompressedFourCC(handler)) return false;
  const AVCodecDescriptor* dec = DecoderOnly(handler);
  if (dec == nullptr) return false;
  FillDecoderInfo(*dec, handler, *info);
  return true;
}

HIC ICOpen(FOURCC type, FOURCC handler, uint32_t mode) {
  av::QuietLog();
  if (type != ICTYPE_VIDEO && type != 0) return nullptr;
  const CodecDef* d = FindCodec(handler);
  if (d == nullptr) {
    // What FFmpeg only decodes can be asked about, not used to compress.
    const AVCodecDescriptor* dec =
        IsUncompressedFourCC(handler) || (mode & ICMODE_COMPRESS) ? nullptr : DecoderOnly(handler);
    if (dec == nullptr) return nullptr;
    return new IcInstance{nullptr, handler, mode, VcmState{}, dec};
  }
  // Opened under an alias, the compressor writes that code.
  FOURCC fcc = FourCCLower(handler) == FourCCLower(d->fcc) ? d->fcc : handler;
  return new IcInstance{d, fcc, mode, DefaultState(*d)};
}

int32_t ICGetInfo(HIC hic, ICINFO* info, int32_t size) {
  if (hic == nullptr || info == nullptr || size <= 0) return 0;
  ICINFO full;
  if (hic->def)
    FillInfo(*hic->def, hic->fcc, full);
  else
    FillDecoderInfo(*hic->decoder, hic->fcc, full);
  int32_t n = std::min<int32_t>(size, sizeof full);
  std::memcpy(info, &full, size_t(n));
  return n;
}

intptr_t ICClose(HIC hic) {
  if (hic == nullptr) return ICERR_BADHANDLE;
  delete hic;
  return ICERR_OK;
}

intptr_t ICSendMessage(HIC hic, uint32_t msg, uintptr_t p1, uintptr_t p2) {
  if (hic == nullptr) return ICERR_BADHANDLE;
  if (hic->def == nullptr) {
    // A decompressor: described, without state, compressing nothing.
    if (msg == ICM_GETINFO)
      return ICGetInfo(hic, reinterpret_cast<ICINFO*>(p1), int32_t(std::min<uintptr_t>(p2, INT32_MAX)));
    if (msg == ICM_GETSTATE && p1 == 0) return 0;
    if (msg == ICM_COMPRESS_QUERY || msg == ICM_COMPRESS_GET_FORMAT) return ICERR_BADFORMAT;
    return ICERR_UNSUPPORTED;
  }
  const CodecDef& d = *hic->def;
  switch (msg) {
    case ICM_GETSTATE:
      if (p1 == 0) return kVcmStateSize;
      if (p2 < uintptr_t(kVcmStateSize)) return ICERR_BADSIZE;
      PutVcmState(reinterpret_cast<uint8_t*>(p1), hic->state);
      return ICERR_OK;
    case ICM_SETSTATE: {
      if (p1 == 0) {
        hic->state = DefaultState(d);
        return ICERR_OK;
      }
      VcmState s;
      if (!GetVcmState(reinterpret_cast<const uint8_t*>(p1), int32_t(std::min<uintptr_t>(p2, INT32_MAX)), s))
        return 0;
      if (FindCodec(s.fcc) != &d) return 0;
      hic->state = s;
      return kVcmStateSize;
    }
    case ICM_GETINFO:
      return ICGetInfo(hic, reinterpret_cast<ICINFO*>(p1), int32_t(std::min<uintptr_t>(p2, INT32_MAX)));
    case ICM_ABOUT:
      if (p1 == uintptr_t(-1)) return ICERR_OK;
      if (!AboutHandler()) return ICERR_UNSUPPORTED;
      AboutHandler()(hic->fcc, VcmAboutText(hic->fcc));
      return ICERR_OK;
    case ICM_CONFIGURE: {
      if (p1 == uintptr_t(-1)) return VcmCodecOptions(hic->fcc).empty() ? ICERR_UNSUPPORTED : ICERR_OK;
      if (!ConfigureHandler() || VcmCodecOptions(hic->fcc).empty()) return ICERR_UNSUPPORTED;
      std::string options = hic->state.options;
      // Only what the encoder takes is kept.
      if (ConfigureHandler()(hic->fcc, options) && VcmCheckOptions(hic->fcc, options).empty())
        hic->state.options = options;
      return ICERR_OK;
    }
    case ICM_GETDEFAULTQUALITY:
      if (!(d.flags & VIDCF_QUALITY)) return ICERR_UNSUPPORTED;
      if (p1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<uint32_t*>(p1) = uint32_t(d.defaultQuality);
      return ICERR_OK;
    case ICM_GETDEFAULTKEYFRAMERATE:
      if (p1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<uint32_t*>(p1) = uint32_t(d.defaultKeyRate);
      return ICERR_OK;
    case ICM_COMPRESS_QUERY:
    case ICM_COMPRESS_GET_FORMAT:
    case ICM_COMPRESS_GET_SIZE: {
      std::vector<uint8_t> block;
      DibFormat in;
      if (!HeaderBlock(p1, block) || !ParseDibFormat(block.data(), block.size(), in))
        return ICERR_BADFORMAT;
      if (EncoderInput(d, in) == AV_PIX_FMT_NONE) return ICERR_BADFORMAT;
      if (msg == ICM_COMPRESS_GET_SIZE) return intptr_t(DibRowBytes(in.width, 32) * in.height + 65536);
      if (msg == ICM_COMPRESS_QUERY && p2 == 0) return ICERR_OK;
      OpenedEncoder enc;
      if (!OpenEncoder(d, hic->fcc, in, FromState(d, hic->state), 1, 25, enc)) return ICERR_BADFORMAT;
      if (msg == ICM_COMPRESS_GET_FORMAT) {
        if (p2 == 0) return intptr_t(enc.format.size());
        std::memcpy(reinterpret_cast<void*>(p2), enc.format.data(), enc.format.size());
        return ICERR_OK;
      }
      // A query with an output format: it must be the one this input gives.
      BITMAPINFOHEADER want = GetInfoHeader(reinterpret_cast<const uint8_t*>(p2));
      BITMAPINFOHEADER have = GetInfoHeader(enc.format.data());
      bool same = FourCCLower(want.biCompression) == FourCCLower(have.biCompression) &&
                  want.biWidth == have.biWidth && std::abs(want.biHeight) == have.biHeight;
      return same ? ICERR_OK : ICERR_BADFORMAT;
    }
    default:
      return ICERR_UNSUPPORTED;
  }
}

uint32_t ICGetDefaultQuality(HIC hic) {
  uint32_t v = 0;
  return ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<uintptr_t>(&v), sizeof v) ==
                 ICERR_OK
             ? v
             : 0;
}

uint32_t ICGetDefaultKeyFrameRate(HIC hic) {
  uint32_t v = 0;
  return ICSendMessage(hic, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<uintptr_t>(&v),
                       sizeof v) == ICERR_OK
             ? v
             : 0;
}

bool VideoCompressorExists(FOURCC handler) {
  av::QuietLog();
  return FindCodec(handler) != nullptr;
}

std::unique_ptr<VideoEncoder> VideoEncoder::Open(const AVICOMPRESSOPTIONS& o,
                                                 const uint8_t* format, size_t size,
                                                 uint32_t scale, uint32_t rate, HRESULT* result) {
  av::QuietLog();
  HRESULT dummy;
  HRESULT& r = result ? *result : dummy;
  const CodecDef* d = FindCodec(o.fccHandler);
  if (d == nullptr) {
    r = AVIERR_NOCOMPRESSOR;
    return nullptr;
  }
  DibFormat in;
  if (!ParseDibFormat(format, size, in) || EncoderInput(*d, in) == AV_PIX_FMT_NONE) {
    r = AVIERR_BADFORMAT;
    return nullptr;
  }
  // The state block gives the compressor's own settings; the options
  // override what they set.
  VcmState state = DefaultState(*d);
  VcmState given;
  if (o.lpParms != nullptr &&
      GetVcmState(static_cast<const uint8_t*>(o.lpParms), int32_t(o.cbParms), given) &&
      FindCodec(given.fcc) == d)
    state = given;
  Settings set = FromState(*d, state);
  if (o.dwQuality <= 10000) set.quality = int32_t(o.dwQuality);
  if ((o.dwFlags & AVICOMPRESSF_KEYFRAMES) && o.dwKeyFrameEvery > 0)
    set.keyEvery = int32_t(std::min<uint32_t>(o.dwKeyFrameEvery, 100000));
  if ((o.dwFlags & AVICOMPRESSF_DATARATE) && o.dwBytesPerSecond > 0 && (d->flags & VIDCF_CRUNCH))
    set.bytesPerSecond = int32_t(std::min<uint32_t>(o.dwBytesPerSecond, INT32_MAX / 8));
  if (!(d->flags & VIDCF_TEMPORAL)) set.keyEvery = 1;
  FOURCC fcc = FourCCLower(o.fccHandler) == FourCCLower(d->fcc) ? d->fcc : o.fccHandler;
  const int32_t threads = ThreadCount();
  const size_t encoders = threads > 1 && Independent(*d, set) ? size_t(threads) : 1;
  std::vector<std::unique_ptr<Encoder>> opened;
  for (size_t i = 0; i < encoders; ++i) {
    opened.push_back(std::make_unique<Encoder>(*d, in, set));
    if (!opened.back()->Start(fcc, scale, rate)) {
      r = AVIERR_COMPRESSOR;
      return nullptr;
    }
  }
  r = AVIERR_OK;
  if (threads > 1) return std::make_unique<AsyncEncoder>(std::move(opened));
  return std::move(opened[0]);
}

}  // namespace zelo::vfw
