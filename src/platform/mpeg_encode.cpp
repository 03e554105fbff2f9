// MPEG encoders on libavcodec: video (mpeg1video/mpeg2video) into an
// elementary video stream, and audio layer II (mp2) into an elementary audio
// stream. Both write the coded data straight to their file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/avlog.h"
#include "platform/avpicture.h"
#include "platform/mpeg.h"

namespace zelo::mpeg {
namespace {

// Writes every packet the encoder has ready; false when the file refuses them.
bool Drain(AVCodecContext* ctx, AVPacket* pkt, FILE* file) {
  // Loops until the encoder asks for more input (EAGAIN) or has finished (EOF). Both count as
  // success, so callers can run it after every send and once more after the flush.
  for (;;) {
    const int rc = avcodec_receive_packet(ctx, pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    // A short write of any packet ends the drain with false. The packet is unreferenced first, so
    // pkt can be used again.
    const bool ok = std::fwrite(pkt->data, 1, size_t(pkt->size), file) == size_t(pkt->size);
    av_packet_unref(pkt);
    if (!ok) return false;
  }
}

}  // namespace

// --- video encoder ------------------------------------------------------------------
namespace venc {
namespace {

ErrorFunc gError = nullptr;
ErrorFunc gEncError = nullptr;

int32_t Fail(const std::string& text) {
  // The function installed with EncErrorFuncSet takes precedence over the one from
  // TrevErrorFuncSet. With neither installed, only the 0 return reports the failure.
  ErrorFunc f = gEncError != nullptr ? gEncError : gError;
  if (f != nullptr) f(text.c_str());
  return 0;
}

struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  // In PutMPEGFrame the source and target pictures have the same size, so only the pixel format
  // changes (BGR24 to YUV 4:2:0).
  av::Scaler scaler{SWS_BICUBIC};
  FILE* file = nullptr;
  int32_t next = 0;       // frame number the next PutMPEGFrame encodes
  // Set by SetNumFramesMPEG. PutMPEGFrame refuses frame numbers at or past it, so while it is
  // still 0 no frame is encoded.
  int32_t available = 0;  // frames the caller holds for the encoder
  ImgPtrFunc pictures = nullptr;
  void* context = nullptr;
  // Runs after any failed CreateMPEG step as well, when some pointers are still null; the FFmpeg
  // free functions accept that.
  ~Encoder() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

void TrevErrorFuncSet(ErrorFunc f) { gError = f; }
void EncErrorFuncSet(ErrorFunc f) { gEncError = f; }
int32_t CreateMPEG(void** handle, const char* name, const int32_t params[5], int32_t bitsPerSecond,
                   ImgPtrFunc pictures, void* context) {
  if (handle == nullptr || name == nullptr || params == nullptr) return 0;
  *handle = nullptr;
  av::QuietLog();
  // params[0] is not read.
  const bool mpeg1 = params[1] != 0;
  const int32_t w = params[2], h = params[3], code = params[4];
  // Sides must be even and at least 16: MPEG-1 allows up to 4095, MPEG-2 up to 8192. For example,
  // 5000x576 passes only for MPEG-2. Code 4 selects 30000/1001 from kFrameRates.
  if (w < 16 || h < 16 || w > (mpeg1 ? 4095 : 8192) || h > (mpeg1 ? 4095 : 8192) || w % 2 || h % 2 || code < 1 ||
      code > 8)
    return Fail("MPEG video encoder: unsupported picture size or frame rate");
  auto e = std::make_unique<Encoder>();
  e->pictures = pictures;
  e->context = context;
  const AVCodec* codec = avcodec_find_encoder(mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
  if (codec == nullptr) return Fail("MPEG video encoder: not available");
  e->ctx = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->pkt = av_packet_alloc();
  if (!e->ctx || !e->frame || !e->pkt) return Fail("MPEG video encoder: out of memory");
  AVCodecContext* c = e->ctx;
  c->width = w;
  c->height = h;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->framerate = AVRational{kFrameRates[code].num, kFrameRates[code].den};
  // One tick is one frame period, so a frame's pts is simply its frame number.
  c->time_base = av_inv_q(c->framerate);
  // Rates below 16000 bits per second, including 0 or negative ones, are raised to 16000.
  c->bit_rate = std::max<int64_t>(bitsPerSecond, 16000);
  // With B-pictures the encoder holds pictures back. A PutMPEGFrame call may therefore write
  // nothing, and the delayed pictures reach the file only through the flush in CloseMPEGEnc.
  c->gop_size = 15;
  c->max_b_frames = 2;
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) return Fail("MPEG video encoder: " + av::LastMessage());
  // The file is created only after the codec has opened, so a refused configuration leaves no
  // file. On any early return the unique_ptr frees the encoder.
  e->file = std::fopen(name, "wb");
  if (e->file == nullptr) return Fail(std::string("MPEG video encoder: cannot create ") + name);
  *handle = e.release();
  return 1;
}

void SetNumFramesMPEG(void* handle, int32_t frames) {
  if (handle != nullptr) static_cast<Encoder*>(handle)->available = frames;
}

int32_t PutMPEGFrame(void* handle) {
  auto* e = static_cast<Encoder*>(handle);
  // Pictures are requested in order, starting from frame number 0, up to available - 1.
  if (e == nullptr || e->pictures == nullptr || e->next >= e->available) return 0;
  void* pixels = nullptr;
  e->pictures(e->context, e->next, &pixels);  // raises when the caller has no such picture
  // A null picture returns 0 without calling the error function and without advancing next.
  if (pixels == nullptr) return 0;
  // The encoder keeps the pictures it reorders: a fresh frame when it still
  // holds the last one.
  if (!av::WritableFrame(e->frame, e->ctx->pix_fmt, e->ctx->width, e->ctx->height))
    return Fail("MPEG video encoder: out of memory");
  av::Picture in;
  in.data[0] = static_cast<uint8_t*>(pixels);
  // Rows are packed with no padding: width * 3 bytes each, top row first.
  in.linesize[0] = e->ctx->width * 3;
  in.format = AV_PIX_FMT_BGR24;
  in.width = e->ctx->width;
  in.height = e->ctx->height;
  if (!e->scaler.Convert(in, av::PictureOf(e->frame))) return Fail("MPEG video encoder: no picture converter");
  e->frame->pts = e->next;
  if (avcodec_send_frame(e->ctx, e->frame) < 0 || !Drain(e->ctx, e->pkt, e->file))
    return Fail("MPEG video encoder: cannot write the video stream");
  ++e->next;
  return 1;
}

int32_t CloseMPEGEnc(void* handle) {
  // Ownership moves into the unique_ptr, so the encoder is freed on every return. The handle is
  // passed by value and not cleared, so the caller must drop it.
  std::unique_ptr<Encoder> e(static_cast<Encoder*>(handle));
  if (!e) return 0;
  // Sending null starts the flush, and Drain then writes the pictures the encoder still holds.
  bool ok = avcodec_send_frame(e->ctx, nullptr) >= 0 && Drain(e->ctx, e->pkt, e->file);
  // The sequence end code closes the stream.
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  ok = ok && std::fwrite(kEnd, 1, 4, e->file) == 4;
  // fclose runs even after a failed write, and its own failure also makes the result 0. Clearing
  // file afterwards keeps the destructor from closing it a second time.
  ok = std::fclose(e->file) == 0 && ok;
  e->file = nullptr;
  if (!ok) return Fail("MPEG video encoder: cannot write the video stream");
  return 1;
}

}  // namespace venc

// --- audio encoder ------------------------------------------------------------------
namespace aenc {
namespace {

ErrorFunc gError = nullptr;

int32_t Fail(const std::string& text) {
  if (gError != nullptr) gError(text.c_str());
  return 0;
}

struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  FILE* file = nullptr;
  std::vector<int16_t> pending;  // samples waiting for a whole frame
  int channels = 0;
  int64_t pts = 0;
  ~Encoder() {
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (file != nullptr) std::fclose(file);
  }

  bool Encode(const int16_t* samples) {
    // Gives the frame a fresh buffer when the encoder still references the previous one.
    if (av_frame_make_writable(frame) < 0) return false;
    // Copies exactly frame_size interleaved sample frames, so the caller must supply that many.
    // For stereo with 1152 that is 2304 samples, or 4608 bytes.
    std::memcpy(frame->data[0], samples, size_t(ctx->frame_size) * channels * sizeof(int16_t));
    frame->pts = pts;
    // pts counts sample frames, matching the 1/rate time base.
    pts += ctx->frame_size;
    return avcodec_send_frame(ctx, frame) >= 0 && Drain(ctx, pkt, file);
  }
};

Encoder*& Handle(void* area) { return *static_cast<Encoder**>(area); }

}  // namespace

void TrevErrorFuncSet(ErrorFunc f) { gError = f; }

int32_t MPACreate(void* handleArea, const char* name, const int32_t params[6]) {
  if (handleArea == nullptr || name == nullptr || params == nullptr) return 0;
  Handle(handleArea) = nullptr;
  av::QuietLog();
  const int32_t rate = params[1];
  // Mode 3 gives mono and every other value gives stereo. params[0], params[3] and params[4] are
  // not read.
  const int channels = params[2] == 3 ? 1 : 2;
  auto e = std::make_unique<Encoder>();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (codec == nullptr) return Fail("MPEG audio encoder: not available");
  e->ctx = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->pkt = av_packet_alloc();
  if (!e->ctx || !e->frame || !e->pkt) return Fail("MPEG audio encoder: out of memory");
  AVCodecContext* c = e->ctx;
  c->sample_rate = rate;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&c->ch_layout, channels);
  // A kilobit rate of 0 or less falls back to 160 kbit/s.
  c->bit_rate = int64_t(params[5] > 0 ? params[5] : 160) * 1000;
  c->time_base = AVRational{1, rate > 0 ? rate : 1};
  // The codec is not opened for a rate of 0 or less; the message names that rate.
  if (rate <= 0 || avcodec_open2(c, codec, nullptr) < 0)
    return Fail("MPEG audio encoder: " + std::to_string(rate) + " Hz cannot be coded");
  e->channels = channels;
  e->frame->format = c->sample_fmt;
  // frame_size is known only after avcodec_open2, so the frame buffer is sized here.
  e->frame->nb_samples = c->frame_size;
  e->frame->sample_rate = rate;
  av_channel_layout_default(&e->frame->ch_layout, channels);
  if (av_frame_get_buffer(e->frame, 0) < 0) return Fail("MPEG audio encoder: out of memory");
  e->file = std::fopen(name, "wb");
  if (e->file == nullptr) return Fail(std::string("MPEG audio encoder: cannot create ") + name);
  Handle(handleArea) = e.release();
  return 1;
}

int32_t MPASave(void* handleArea, const void* samples, int32_t frames) {
  Encoder* e = handleArea ? Handle(handleArea) : nullptr;
  // Null samples or no frames are not an error: the result is 1 for an open handle and 0 when
  // there is none.
  if (e == nullptr || samples == nullptr || frames <= 0) return e != nullptr;
  const auto* s = static_cast<const int16_t*>(samples);
  e->pending.insert(e->pending.end(), s, s + size_t(frames) * e->channels);
  const size_t whole = size_t(e->ctx->frame_size) * e->channels;
  size_t used = 0;
  // Example: stereo with frame_size 1152 gives whole = 2304. With 3000 samples pending, one frame
  // is encoded and 696 samples are kept for the next call.
  while (e->pending.size() - used >= whole) {
    if (!e->Encode(e->pending.data() + used)) return Fail("MPEG audio encoder: cannot write the audio stream");
    used += whole;
  }
  e->pending.erase(e->pending.begin(), e->pending.begin() + long(used));
  return 1;
}

int32_t MPAClose(void* handleArea) {
  if (handleArea == nullptr) return 0;
  std::unique_ptr<Encoder> e(Handle(handleArea));
  // The area is cleared before anything is written, so a failed close still leaves it empty.
  Handle(handleArea) = nullptr;
  if (!e) return 0;
  bool ok = true;
  if (!e->pending.empty()) {
    // The last frame is completed with silence.
    e->pending.resize(size_t(e->ctx->frame_size) * e->channels, 0);
    ok = e->Encode(e->pending.data());
  }
  ok = ok && avcodec_send_frame(e->ctx, nullptr) >= 0 && Drain(e->ctx, e->pkt, e->file);
  ok = std::fclose(e->file) == 0 && ok;
  e->file = nullptr;
  if (!ok) return Fail("MPEG audio encoder: cannot write the audio stream");
  return 1;
}

}  // namespace aenc
}  // namespace zelo::mpeg
