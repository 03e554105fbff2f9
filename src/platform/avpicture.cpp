/*
 * Describes pictures as plane pointers and line sizes, and moves pixels between FFmpeg frames and
 * memory FFmpeg did not allocate. PictureOf marks a frame's planes as padded, and WritableFrame
 * gives a frame zeroed buffers of a layout and size. CopyPicture copies only each line's visible
 * bytes. Scaler::Convert sends any unpadded source or destination through its own in_ and out_
 * frames, so sws_scale works only on frame buffers, and it reuses one swscale context across
 * calls. SetExtradata swaps a codec context's extradata for a zero-padded copy.
 */
#include "platform/avpicture.h"

#include <cstring>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zelo::av {

Picture PictureOf(const AVFrame* frame) {
  Picture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = frame->data[i];
    p.linesize[i] = frame->linesize[i];
  }
  p.format = AVPixelFormat(frame->format);
  p.width = frame->width;
  p.height = frame->height;
  p.padded = true;
  return p;
}

bool WritableFrame(AVFrame* frame, AVPixelFormat format, int width, int height) {
  if (frame == nullptr || width < 1 || height < 1) return false;
  // The frame is kept only when it has buffers, the same layout and size, and no other reference.
  // Otherwise av_frame_unref drops its buffers before new ones are allocated.
  if (frame->buf[0] != nullptr && frame->format == format && frame->width == width &&
      frame->height == height && av_frame_is_writable(frame))
    return true;
  av_frame_unref(frame);
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // Alignment 0 lets FFmpeg choose line sizes for the current CPU.
  if (av_frame_get_buffer(frame, 0) < 0) return false;
  for (AVBufferRef* b : frame->buf)
    if (b != nullptr) std::memset(b->data, 0, b->size);
  return true;
}

void CopyPicture(const Picture& from, const Picture& to) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(from.format);
  if (d == nullptr || from.format != to.format) return;
  const int planes = av_pix_fmt_count_planes(from.format);
  for (int i = 0; i < planes && i < 4; ++i) {
    if (from.data[i] == nullptr || to.data[i] == nullptr) continue;
    const int bytes = av_image_get_linesize(from.format, from.width, i);
    // Chroma rows round up: height 5 with log2_chroma_h 1 gives 3 rows.
    const int rows = i == 1 || i == 2 ? AV_CEIL_RSHIFT(from.height, d->log2_chroma_h) : from.height;
    // abs allows bottom-up pictures. A plane whose lines are shorter than the visible bytes is
    // skipped.
    if (bytes <= 0 || std::abs(from.linesize[i]) < bytes || std::abs(to.linesize[i]) < bytes) continue;
    const uint8_t* s = from.data[i];
    uint8_t* t = to.data[i];
    for (int y = 0; y < rows; ++y, s += from.linesize[i], t += to.linesize[i]) std::memcpy(t, s, size_t(bytes));
  }
  // The palette sits in data[1] and is copied whole, AVPALETTE_SIZE bytes.
  if ((d->flags & AV_PIX_FMT_FLAG_PAL) && from.data[1] != nullptr && to.data[1] != nullptr)
    std::memcpy(to.data[1], from.data[1], AVPALETTE_SIZE);
}

Scaler::Scaler(int flags) : flags_(flags) {}

Scaler::~Scaler() {
  sws_freeContext(sws_);
  av_frame_free(&in_);
  av_frame_free(&out_);
}

namespace {

// A frame of FFmpeg's own for a picture that is not one.
bool Stage(AVFrame*& frame, const Picture& like, Picture& staged) {
  if (frame == nullptr) frame = av_frame_alloc();
  if (!WritableFrame(frame, like.format, like.width, like.height)) return false;
  staged = PictureOf(frame);
  return true;
}

}  // namespace

bool Scaler::Convert(const Picture& src, const Picture& dst) {
  const int w = src.width, h = src.height;
  if (w < 1 || h < 1 || dst.width != w || dst.height != h) return false;
  // Same layout needs no swscale, even for unpadded memory.
  if (src.format == dst.format) {
    CopyPicture(src, dst);
    return true;
  }
  Picture s = src, d = dst;
  // An unpadded source is first copied into in_.
  if (!src.padded) {
    if (!Stage(in_, src, s)) return false;
    CopyPicture(src, s);
  }
  // For an unpadded destination, swscale writes into out_ and the result is copied out at the end.
  if (!dst.padded && !Stage(out_, dst, d)) return false;
  // Reuses the context while sizes, formats and flags are unchanged; otherwise it frees it and
  // makes a new one.
  sws_ = sws_getCachedContext(sws_, w, h, s.format, w, h, d.format, flags_, nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return false;
  // Any returned height other than h counts as failure.
  if (sws_scale(sws_, s.data, s.linesize, 0, h, d.data, d.linesize) != h) return false;
  if (!dst.padded) CopyPicture(d, dst);
  return true;
}

bool SetExtradata(AVCodecContext* ctx, const uint8_t* data, size_t size) {
  // Old data is freed first, so every failure path leaves no extradata and size 0.
  av_freep(&ctx->extradata);
  ctx->extradata_size = 0;
  if (size == 0) return true;
  // Keeps size plus padding within an int.
  if (size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // av_mallocz leaves the trailing padding zero.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (ctx->extradata == nullptr) return false;
  std::memcpy(ctx->extradata, data, size);
  ctx->extradata_size = int(size);
  return true;
}

}  // namespace zelo::av
