// Owning handles for FFmpeg's objects, each released with its own free
// function.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace zelo::av {

// Each closer hands the FFmpeg free function the address of a local copy, since those functions
// null the pointer they are given; the unique_ptr's own pointer stays untouched, and unique_ptr
// never calls its deleter on null.
struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
// avfilter_graph_free also frees every filter in the graph, so filter pointers taken from it must
// not outlive the handle.
struct GraphCloser {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwrCloser {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphCloser>;
using SwrPtr = std::unique_ptr<SwrContext, SwrCloser>;

}  // namespace zelo::av
