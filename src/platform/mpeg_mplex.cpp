// MPEG multiplexer on libavformat: joins an elementary video stream and an
// elementary MPEG audio stream into a program stream (MPEG-1 system stream
// for MPEG-1 video, MPEG-2 program stream for MPEG-2 video).
//
// An elementary video stream carries no time stamps; each picture's display
// time comes from its temporal reference within its group of pictures, its
// decoding time from its place in the stream (one picture later, so that
// reordered pictures are decoded before they are shown).
#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/avlog.h"
#include "platform/mpeg.h"

namespace zelo::mpeg::mplex {
namespace {

ErrorFunc gError = nullptr;

int32_t Fail(const std::string& text) {
  if (gError != nullptr) gError(text.c_str());
  return 0;
}

struct Input {
  AVFormatContext* fmt = nullptr;
  AVPacket* pkt = av_packet_alloc();
  int stream = -1;
  int outIndex = -1;
  bool have = false;  // pkt holds the next packet
  bool ended = false;
  ~Input() {
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
  }
  bool Open(const char* name, const char* format, AVMediaType type) {
    const AVInputFormat* f = av_find_input_format(format);
    if (avformat_open_input(&fmt, name, f, nullptr) < 0) return false;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (fmt->streams[i]->codecpar->codec_type == type) {
        stream = int(i);
        break;
      }
    return stream >= 0 && pkt != nullptr;
  }
  // Reads the next packet of the stream into pkt.
  void Read() {
    have = false;
    while (!ended) {
      if (av_read_frame(fmt, pkt) < 0) {
        ended = true;
        return;
      }
      if (pkt->stream_index == stream && pkt->size > 0) {
        have = true;
        return;
      }
      av_packet_unref(pkt);
    }
  }
};

// Time stamps of coded pictures, in frame periods.
struct PictureClock {
  int64_t coded = 0;    // pictures seen
  int64_t gopBase = 0;  // pictures before the current group of pictures
  int64_t lastDisplay = -1;
  void Stamp(AVPacket* p) {
    int64_t display = -1;
    const uint8_t* d = p->data;
    for (int i = 0; i + 5 < p->size; ++i) {
      if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
      if (d[i + 3] == 0xB8) gopBase = coded;
      if (d[i + 3] == 0x00) {
        display = gopBase + ((int64_t(d[i + 4]) << 2) | (d[i + 5] >> 6));
        break;
      }
    }
    // Without a readable picture header the picture is shown in coded order.
    if (display < 0 || display <= lastDisplay - 64) display = std::max(coded, lastDisplay + 1);
    lastDisplay = std::max(lastDisplay, display);
    p->pts = display + 1;
    p->dts = coded;
    ++coded;
  }
};

}  // namespace

void TrevErrorFuncSet(ErrorFunc f) { gError = f; }

int32_t MPlexMPEG(const char* output, const char* video, const char* audio) {
  if (output == nullptr || video == nullptr || audio == nullptr) return 0;
  av::QuietLog();
  Input v, a;
  if (!v.Open(video, "mpegvideo", AVMEDIA_TYPE_VIDEO)) return Fail(std::string("MPEG multiplexer: cannot read ") + video);
  if (!a.Open(audio, "mp3", AVMEDIA_TYPE_AUDIO)) return Fail(std::string("MPEG multiplexer: cannot read ") + audio);
  const AVCodecParameters* vp = v.fmt->streams[v.stream]->codecpar;
  const bool mpeg2 = vp->codec_id == AV_CODEC_ID_MPEG2VIDEO;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, mpeg2 ? "vob" : "mpeg", output) < 0 || out == nullptr)
    return Fail("MPEG multiplexer: no program stream writer");
  struct OutCloser {
    AVFormatContext* f;
    bool opened = false;
    ~OutCloser() {
      if (opened) avio_closep(&f->pb);
      avformat_free_context(f);
    }
  } closer{out};
  AVRational frameRate = v.fmt->streams[v.stream]->avg_frame_rate;
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = v.fmt->streams[v.stream]->r_frame_rate;
  if (frameRate.num <= 0 || frameRate.den <= 0) frameRate = AVRational{25, 1};
  const AVRational videoBase = av_inv_q(frameRate);
  Input* inputs[2] = {&v, &a};
  for (Input* in : inputs) {
    AVStream* s = avformat_new_stream(out, nullptr);
    if (s == nullptr || avcodec_parameters_copy(s->codecpar, in->fmt->streams[in->stream]->codecpar) < 0)
      return Fail("MPEG multiplexer: out of memory");
    s->codecpar->codec_tag = 0;
    s->time_base = in == &v ? videoBase : in->fmt->streams[in->stream]->time_base;
    if (in == &v) s->avg_frame_rate = frameRate;
    in->outIndex = s->index;
  }
  if (avio_open(&out->pb, output, AVIO_FLAG_WRITE) < 0) return Fail(std::string("MPEG multiplexer: cannot create ") + output);
  closer.opened = true;
  if (avformat_write_header(out, nullptr) < 0) return Fail("MPEG multiplexer: " + av::LastMessage());
  PictureClock clock;
  const AVRational audioBase = a.fmt->streams[a.stream]->time_base;
  // Audio time stamps run on from the first; both streams start one frame
  // period in, where the first picture is shown.
  int64_t audioNext = av_rescale_q(1, videoBase, audioBase);
  v.Read();
  if (v.have) clock.Stamp(v.pkt);
  a.Read();
  bool ok = true;
  while (ok && (v.have || a.have)) {
    // The stream whose next packet is due first goes next.
    bool takeVideo = v.have;
    if (v.have && a.have)
      takeVideo = av_compare_ts(v.pkt->dts, videoBase, audioNext, audioBase) <= 0;
    Input& in = takeVideo ? v : a;
    AVPacket* p = in.pkt;
    if (!takeVideo) {
      const AVCodecParameters* ap = a.fmt->streams[a.stream]->codecpar;
      int64_t d = p->duration;
      if (d <= 0 && ap->sample_rate > 0)
        d = av_rescale_q(ap->frame_size > 0 ? ap->frame_size : 1152, AVRational{1, ap->sample_rate}, audioBase);
      p->pts = p->dts = audioNext;
      audioNext += d;
    }
    p->stream_index = in.outIndex;
    av_packet_rescale_ts(p, takeVideo ? videoBase : audioBase, out->streams[in.outIndex]->time_base);
    p->pos = -1;
    ok = av_interleaved_write_frame(out, p) >= 0;
    av_packet_unref(p);
    in.Read();
    if (takeVideo && v.have) clock.Stamp(v.pkt);
  }
  if (ok) ok = av_write_trailer(out) >= 0;
  if (!ok) return Fail("MPEG multiplexer: cannot write " + std::string(output));
  return 1;
}

}  // namespace zelo::mpeg::mplex
