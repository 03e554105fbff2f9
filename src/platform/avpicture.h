// Memory handed to FFmpeg, sized and aligned as FFmpeg expects it.
//
// swscale and the codecs work in whole SIMD words: they read and write past
// a line's last pixel and past the last line, and count on line starts being
// aligned. Buffers FFmpeg allocates itself (av_frame_get_buffer, a decoder's
// frames) are made for that: line sizes rounded up for the CPU, slack after
// the last line. Memory FFmpeg did not allocate (a DIB, a caller's picture)
// never goes to swscale directly: it is copied into or out of such a frame.
// Coded data goes to decoders with AV_INPUT_BUFFER_PADDING_SIZE zero bytes
// after it (av_new_packet gives packets that).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;
struct AVCodecContext;

namespace zelo::av {

// A picture as planes, line sizes (negative: rows bottom-up in memory),
// layout and size. `padded` is true only for an AVFrame's own buffers.
struct Picture {
  uint8_t* data[4] = {};
  int linesize[4] = {};
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  bool padded = false;
};

// The planes of a frame that FFmpeg allocated.
Picture PictureOf(const AVFrame* frame);

// Makes `frame` a writable picture of the layout and size: kept when it is
// one already (and no codec holds a reference to it), else given new
// buffers from av_frame_get_buffer. New buffers are zero-filled, so the
// bytes past each line's last pixel that codecs read are defined.
bool WritableFrame(AVFrame* frame, AVPixelFormat format, int width, int height);

// Copies the visible bytes of every line (and a PAL8 palette when both
// sides have one); both pictures have the same layout and size.
void CopyPicture(const Picture& from, const Picture& to);

// A converter between pixel layouts (same size) that never lets swscale
// touch memory FFmpeg did not allocate: such a source is copied into a frame
// first, such a destination is filled from one.
class Scaler {
 public:
  explicit Scaler(int flags);
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // False when swscale cannot convert between the layouts or memory runs out.
  bool Convert(const Picture& src, const Picture& dst);

 private:
  int flags_;
  SwsContext* sws_ = nullptr;
  AVFrame* in_ = nullptr;   // a source that was not padded, copied
  AVFrame* out_ = nullptr;  // the result for a destination that is not padded
};

// Gives a codec context a copy of `size` bytes of codec data, followed by
// the AV_INPUT_BUFFER_PADDING_SIZE zero bytes decoders read past it.
bool SetExtradata(AVCodecContext* ctx, const uint8_t* data, size_t size);

}  // namespace zelo::av
