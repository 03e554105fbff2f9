// MPEG video decoder on libavformat/libavcodec: program streams and
// elementary MPEG-1/MPEG-2 video.
//
// Frame numbers are the order in which the decoder hands out pictures when
// the stream is decoded from its start, so they agree with any other player
// built on the same decoder. The information scan decodes the whole stream
// once (without the inverse transforms, which it does not need) and notes for
// every picture handed out which coded picture it came from; the reader uses
// that list to seek: it restarts the decoder at the last intra picture shown
// at or before the wanted frame and decodes forward to it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/avhandles.h"
#include "platform/avlog.h"
#include "platform/avpicture.h"
#include "platform/mpeg.h"

namespace zelo::mpeg::video {
namespace {

ErrorFunc gError = nullptr;

int32_t Fail(const std::string& text) {
  if (gError != nullptr) gError(text.c_str());
  return 0;
}

int32_t RateCode(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return 0;
  const double v = av_q2d(r);
  int32_t best = 0;
  double bestDiff = 1e9;
  for (int32_t c = 1; c <= 8; ++c) {
    const double d = std::fabs(kFrameRates[c].Value() - v);
    if (d < bestDiff) {
      bestDiff = d;
      best = c;
    }
  }
  return bestDiff < 0.01 * v ? best : 0;
}

bool IsMpegAudio(AVCodecID id) {
  return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

using FormatPtr = av::InputPtr;
using av::CodecPtr;
using av::FramePtr;
using av::PacketPtr;

// What a scan learned of a file.
struct Scan {
  std::string name;
  int64_t size = -1;
  int64_t age = 0;
  int32_t width = 0, height = 0, rateCode = 0, bitRate = 0, mpeg2 = 0, hasAudio = 0;
  std::vector<int64_t> coded;    // per frame handed out: the coded picture it came from
  std::vector<int32_t> restart;  // frames that are intra pictures
  std::vector<int64_t> where;    // per coded picture: the file position the demuxer gave it
  std::vector<uint64_t> mark;    // per coded picture: its size and a hash of its bytes
  int32_t firstDamaged = 0;      // the first frame the decoder could not decode whole (from 1)
  int32_t damaged = 0;           // frames decoded with gaps
  bool lastDamaged = false;      // the last frame among them
};

// What tells a coded picture from another found at the same position.
uint64_t Mark(const AVPacket* p) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < p->size; i += std::max(1, p->size / 64)) h = (h ^ p->data[i]) * 1099511628211ull;
  return (uint64_t(uint32_t(p->size)) << 32) ^ (h & 0xFFFFFFFFull);
}

// An open demuxer with the video stream's decoder.
struct Source {
  FormatPtr fmt;
  CodecPtr ctx;
  PacketPtr pkt{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  int stream = -1;
  int64_t nextCoded = 0;  // number given to the next coded picture sent
  bool drained = false;   // the end of the stream was sent to the decoder
  bool ended = false;     // the decoder has nothing more
  std::vector<int64_t>* where = nullptr;  // when set, collects each coded picture's position
  std::vector<uint64_t>* mark = nullptr;  // and its mark

  // 1: opened; 0: no MPEG video in the file; -1: the file cannot be read.
  int Open(const char* name, bool fast) {
    AVFormatContext* f = nullptr;
    const int rc = avformat_open_input(&f, name, nullptr, nullptr);
    if (rc < 0) return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EISDIR) ? -1 : 0;
    fmt.reset(f);
    fmt->probesize = 1 << 22;
    if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* p = fmt->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
          (p->codec_id == AV_CODEC_ID_MPEG1VIDEO || p->codec_id == AV_CODEC_ID_MPEG2VIDEO)) {
        stream = int(i);
        break;
      }
    }
    if (stream < 0) return 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* p = fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr || !pkt || !frame) return 0;
    ctx.reset(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), p) < 0) return 0;
    ctx->thread_count = 1;
    ctx->max_pixels = kMaxPixels;
    if (fast) {
      // The scan needs the pictures' order, not their content.
      ctx->skip_idct = AVDISCARD_ALL;
      ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return 0;
    return 1;
  }

  // The next picture the decoder hands out, in `frame`; false at the end.
  bool Next() {
    while (!ended) {
      const int rc = avcodec_receive_frame(ctx.get(), frame.get());
      if (rc == 0) {
        if (frame->width <= 0 || frame->height <= 0) continue;
        return true;
      }
      if (rc == AVERROR_EOF) {
        ended = true;
        break;
      }
      if (rc != AVERROR(EAGAIN)) {
        // A decoder that fails for good ends the stream.
        ended = true;
        break;
      }
      if (drained) {
        ended = true;
        break;
      }
      Feed();
    }
    return false;
  }

  // Sends the next coded picture (or the end of the stream) to the decoder.
  void Feed() {
    for (;;) {
      const int rc = av_read_frame(fmt.get(), pkt.get());
      if (rc < 0) {
        avcodec_send_packet(ctx.get(), nullptr);
        drained = true;
        return;
      }
      if (pkt->stream_index != stream || pkt->size <= 0) {
        av_packet_unref(pkt.get());
        continue;
      }
      if (where != nullptr) where->push_back(pkt->pos);
      if (mark != nullptr) mark->push_back(Mark(pkt.get()));
      pkt->pts = nextCoded++;
      pkt->dts = AV_NOPTS_VALUE;
      // A damaged picture is left out; the decoder goes on with the next.
      avcodec_send_packet(ctx.get(), pkt.get());
      av_packet_unref(pkt.get());
      return;
    }
  }

  // Places the demuxer at coded picture `coded` by its file position: the
  // next picture read must be the one found there before. False when the
  // demuxer cannot say so (the caller then reads from the start).
  // `from` is where to start reading: a program stream's demuxer joins the
  // picture found at a seek with what came before it, so it starts a few
  // pictures earlier.
  bool SeekTo(int64_t coded, int64_t pos, uint64_t want, int64_t from) {
    if (pos < 0 || from < 0 || from > pos || av_seek_frame(fmt.get(), -1, from, AVSEEK_FLAG_BYTE) < 0) return false;
    for (int guard = 0; guard < 1024; ++guard) {
      if (av_read_frame(fmt.get(), pkt.get()) < 0) return false;
      const bool ours = pkt->stream_index == stream && pkt->size > 0;
      const int64_t at = pkt->pos;
      if (ours && at == pos && Mark(pkt.get()) == want) {
        // This is the picture: it goes to the decoder first.
        nextCoded = coded;
        pkt->pts = nextCoded++;
        pkt->dts = AV_NOPTS_VALUE;
        avcodec_send_packet(ctx.get(), pkt.get());
        av_packet_unref(pkt.get());
        return true;
      }
      av_packet_unref(pkt.get());
      if (ours && at > pos) return false;
    }
    return false;
  }

  // Reads coded pictures without decoding them until the next one sent is `coded`.
  bool SkipTo(int64_t coded) {
    while (nextCoded < coded) {
      const int rc = av_read_frame(fmt.get(), pkt.get());
      if (rc < 0) return false;
      if (pkt->stream_index == stream && pkt->size > 0) ++nextCoded;
      av_packet_unref(pkt.get());
    }
    return true;
  }
};

Scan& LastScan() {
  static auto* s = new Scan;
  return *s;
}

// Scans the file (or takes the last scan when the file is unchanged).
// 1: found video; 0: none; -1: unreadable file.
int Examine(const char* name, const Scan** out) {
  int64_t size = 0, age = 0;
  if (name == nullptr || !FileStamp(name, size, age)) return -1;
  Scan& last = LastScan();
  if (last.size >= 0 && last.name == name && last.size == size && last.age == age) {
    *out = &last;
    return last.width > 0 ? 1 : 0;
  }
  av::QuietLog();
  last = Scan{};
  Scan s;
  s.name = name;
  s.size = size;
  s.age = age;
  Source src;
  src.where = &s.where;
  src.mark = &s.mark;
  const int rc = src.Open(name, true);
  if (rc <= 0) {
    if (rc == 0) {
      last = std::move(s);
      *out = &last;
    }
    return rc;
  }
  const AVStream* st = src.fmt->streams[src.stream];
  for (unsigned i = 0; i < src.fmt->nb_streams; ++i)
    if (src.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && IsMpegAudio(src.fmt->streams[i]->codecpar->codec_id))
      s.hasAudio = 1;
  int32_t w = 0, h = 0;
  while (int64_t(s.coded.size()) < kMaxFrames && src.Next()) {
    const AVFrame* f = src.frame.get();
    if (w == 0) {
      w = f->width;
      h = f->height;
    }
    // Pictures of another size than the first are not handed out.
    if (f->width != w || f->height != h) continue;
    if (f->pict_type == AV_PICTURE_TYPE_I) s.restart.push_back(int32_t(s.coded.size()));
    s.coded.push_back(f->pts);
    // Missing or broken data the decoder had to conceal.
    const bool broken = f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    if (broken && s.damaged++ == 0) s.firstDamaged = int32_t(s.coded.size());
    s.lastDamaged = broken;
  }
  if (!s.coded.empty() && w > 0 && w <= kMaxSide && h > 0 && h <= kMaxSide && int64_t(w) * h <= kMaxPixels) {
    s.width = w;
    s.height = h;
    s.mpeg2 = src.ctx->codec_id == AV_CODEC_ID_MPEG2VIDEO || st->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    s.rateCode = RateCode(src.ctx->framerate);
    if (s.rateCode == 0) s.rateCode = RateCode(st->avg_frame_rate);
    if (s.rateCode == 0) s.rateCode = RateCode(st->r_frame_rate);
    int64_t rate = src.ctx->bit_rate > 0 ? src.ctx->bit_rate : st->codecpar->bit_rate;
    // The sequence header's largest value marks a variable rate: the file's
    // average says more.
    if (rate <= 0 || rate >= 104857200) rate = src.fmt->bit_rate;
    s.bitRate = int32_t(std::clamp<int64_t>(rate, 0, INT32_MAX));
  } else {
    s.coded.clear();
    s.restart.clear();
    s.where.clear();
    s.mark.clear();
    s.damaged = s.firstDamaged = 0;
    s.lastDamaged = false;
  }
  last = std::move(s);
  *out = &last;
  return last.width > 0 ? 1 : 0;
}

// An open reader: the handle area holds a pointer to it.
struct Reader {
  std::string name;
  Scan scan;
  std::unique_ptr<Source> src;
  av::Scaler scaler{SWS_BICUBIC};
  int32_t next = 1;  // the frame the next GetMPEGFrame delivers
  bool held = false; // a seek left that frame in src->frame

  bool Restart() {
    src = std::make_unique<Source>();
    return src->Open(name.c_str(), false) == 1;
  }
};

Reader*& Handle(void* area) { return *static_cast<Reader**>(area); }

}  // namespace

void TrevErrorFuncSet(ErrorFunc f) { gError = f; }

int32_t GetMPEGDamage(const char* name, int32_t* firstDamaged, int32_t* damaged, int32_t* lastDamaged) {
  const Scan* s = nullptr;
  if (Examine(name, &s) != 1) return 0;
  if (firstDamaged) *firstDamaged = s->firstDamaged;
  if (damaged) *damaged = s->damaged;
  if (lastDamaged) *lastDamaged = s->lastDamaged ? 1 : 0;
  return 1;
}

int32_t GetMPEGInfo(const char* name, int32_t* width, int32_t* height, int32_t* frames,
                    int32_t* rateCode, int32_t* bitRate, int32_t* mpeg2, int32_t* hasAudio) {
  const Scan* s = nullptr;
  const int rc = Examine(name, &s);
  if (rc < 0) return Fail(std::string("MPEG video: cannot read the file ") + (name ? name : ""));
  if (rc == 0) {
    if (hasAudio) *hasAudio = 0;
    return 0;
  }
  if (width) *width = s->width;
  if (height) *height = s->height;
  if (frames) *frames = int32_t(s->coded.size());
  if (rateCode) *rateCode = s->rateCode;
  if (bitRate) *bitRate = s->bitRate;
  if (mpeg2) *mpeg2 = s->mpeg2;
  if (hasAudio) *hasAudio = s->hasAudio;
  return 1;
}

int32_t OpenMPEG(void* handleArea, const char* name, int32_t) {
  if (handleArea == nullptr) return 0;
  Handle(handleArea) = nullptr;
  const Scan* s = nullptr;
  if (Examine(name, &s) != 1) return 0;
  auto r = std::make_unique<Reader>();
  r->name = name;
  r->scan = *s;
  if (!r->Restart()) return 0;
  Handle(handleArea) = r.release();
  return 1;
}

int32_t SeekMPEG(void* handleArea, int32_t n) {
  Reader* r = handleArea ? Handle(handleArea) : nullptr;
  if (r == nullptr) return 0;
  const int32_t count = int32_t(r->scan.coded.size());
  if (n < 1 || n > count) return 0;
  if (n == r->next) return 1;
  if (r->held) {
    // The frame a seek left behind counts as handed out.
    r->held = false;
    ++r->next;
  }
  // The last intra picture shown at or before frame n (frames count from 1).
  const auto& rs = r->scan.restart;
  auto it = std::upper_bound(rs.begin(), rs.end(), n - 1);
  const int32_t key = it == rs.begin() ? 0 : *(it - 1);
  // Forward within reach of what is decoded: no restart needed.
  if (n > r->next && r->next - 1 >= key && !r->src->ended) {
    while (r->next < n) {
      if (!r->src->Next()) return 0;
      ++r->next;
    }
    return 1;
  }
  if (!r->Restart()) return 0;
  if (key > 0) {
    // By position when the demuxer finds the picture there again, else by
    // reading from the start.
    const int64_t coded = r->scan.coded[size_t(key)];
    const bool known = coded >= 0 && coded < int64_t(r->scan.where.size()) && coded < int64_t(r->scan.mark.size());
    const int64_t before = known ? r->scan.where[size_t(std::max<int64_t>(coded - 2, 0))] : -1;
    if (!known || !r->src->SeekTo(coded, r->scan.where[size_t(coded)], r->scan.mark[size_t(coded)], before)) {
      if (!r->Restart() || !r->src->SkipTo(coded)) return 0;
    }
  }
  // Decode until frame n has been handed out; GetMPEGFrame takes it next.
  const int64_t want = r->scan.coded[size_t(n - 1)];
  for (;;) {
    if (!r->src->Next()) return 0;
    if (r->src->frame->pts == want) break;
  }
  r->next = n;
  r->held = true;
  return 1;
}

int32_t GetMPEGFrame(void* handleArea, void* pixels) {
  Reader* r = handleArea ? Handle(handleArea) : nullptr;
  if (r == nullptr || pixels == nullptr) return 0;
  Source& src = *r->src;
  AVFrame* f = src.frame.get();
  // After a seek the wanted picture is already in the frame.
  if (!r->held) {
    av_frame_unref(f);
    for (;;) {
      if (!src.Next()) return 0;
      if (f->width == r->scan.width && f->height == r->scan.height) break;
    }
  }
  const int w = r->scan.width, h = r->scan.height;
  // A picture of another size (a file changed since it was examined, a
  // damaged one) is not converted into a buffer made for the stream's size.
  if (f->width != w || f->height != h || f->data[0] == nullptr) {
    av_frame_unref(f);
    r->held = false;
    return 0;
  }
  av::Picture out;
  out.data[0] = static_cast<uint8_t*>(pixels);
  out.linesize[0] = w * 3;
  out.format = AV_PIX_FMT_BGR24;
  out.width = w;
  out.height = h;
  const bool ok = r->scaler.Convert(av::PictureOf(f), out);
  av_frame_unref(f);
  r->held = false;
  if (!ok) return 0;
  ++r->next;
  return 1;
}

int32_t GetMPEGSize(void* handleArea, int32_t* width, int32_t* height, int32_t* frames) {
  Reader* r = handleArea ? Handle(handleArea) : nullptr;
  if (r == nullptr) return 0;
  if (width) *width = r->scan.width;
  if (height) *height = r->scan.height;
  if (frames) *frames = int32_t(r->scan.coded.size());
  return 1;
}

void CloseMPEG(void* handleArea) {
  if (handleArea == nullptr) return;
  delete Handle(handleArea);
  Handle(handleArea) = nullptr;
}

}  // namespace zelo::mpeg::video

namespace zelo::mpeg {

bool FileStamp(const char* name, int64_t& size, int64_t& age) {
  struct stat st {};
  if (name == nullptr || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = int64_t(st.st_size);
  age = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // A file rewritten within one tick of the clock keeps its time: its first
  // and last bytes tell it apart.
  uint64_t h = 1469598103934665603ull;
  if (FILE* f = std::fopen(name, "rb")) {
    unsigned char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    if (size > int64_t(sizeof buf) && std::fseek(f, -long(sizeof buf), SEEK_END) == 0) {
      n = std::fread(buf, 1, sizeof buf, f);
      for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
    }
    std::fclose(f);
  }
  age ^= int64_t(h >> 1);
  return true;
}

}  // namespace zelo::mpeg
