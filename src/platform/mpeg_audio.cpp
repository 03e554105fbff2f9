// MPEG audio decoder (layers I, II and III) on libavformat/libavcodec: plain
// audio files and the first MPEG audio stream of a program stream.
//
// Sound is delivered as 16-bit interleaved PCM in the format of the first
// decoded frame, with the encoder delay and padding the stream declares
// already removed, so sample numbers agree with other players built on the
// same decoder. The sample count comes from decoding the whole stream once
// (kept for the last file examined); a seek decodes forward to its place
// (from the start when it lies behind), so it lands exactly there.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/avlog.h"
#include "platform/mpeg.h"

namespace zelo::mpeg::audio {
namespace {

ErrorFunc gError = nullptr;

int32_t Fail(const std::string& text) {
  if (gError != nullptr) gError(text.c_str());
  return 0;
}

// At most this many sample frames are counted (about 6 hours at 48 kHz).
constexpr int64_t kMaxSamples = int64_t(1) << 30;

// Bytes of the MPEG audio frame whose header starts at p; 0 when the header
// does not tell (free format, or no header).
int64_t FrameBytes(const uint8_t* p, int64_t n) {
  if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  const int layer = 4 - ((p[1] >> 1) & 3);  // 1..3 (4: reserved)
  const int rateIndex = (p[2] >> 2) & 3, bitIndex = p[2] >> 4, pad = (p[2] >> 1) & 1;
  if (version == 1 || layer > 3 || rateIndex == 3 || bitIndex == 0 || bitIndex == 15) return 0;
  static const int kBits[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int64_t bitRate = int64_t(kBits[mpeg1 ? 0 : 1][layer - 1][bitIndex]) * 1000;
  const int64_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 1) return (12 * bitRate / rate + pad) * 4;
  if (layer == 3 && !mpeg1) return 72 * bitRate / rate + pad;
  return 144 * bitRate / rate + pad;
}

struct Stream {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  int rate = 0, channels = 0;
  int swrRate = 0, swrChannels = 0, swrFormat = -1;
  bool drained = false, ended = false;
  int64_t packets = 0;
  // Damage met on the way: a file of MPEG audio alone has its frames one
  // after another, so bytes between them were stepped over.
  bool raw = false;
  int64_t nextPos = -1, skippedBytes = 0, failedFrames = 0;
  bool lastShort = false;  // the last frame read holds fewer bytes than its header says
  std::vector<int16_t> out;  // converted sound not yet delivered
  size_t outPos = 0;         // samples (not frames) of `out` already delivered

  ~Stream() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }

  // 1: opened; 0: no MPEG audio; -1: unreadable.
  int Open(const char* name) {
    av::QuietLog();
    if (!pkt || !frame) return 0;
    const int rc = avformat_open_input(&fmt, name, nullptr, nullptr);
    if (rc < 0) return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EISDIR) ? -1 : 0;
    fmt->probesize = 1 << 22;
    if (avformat_find_stream_info(fmt, nullptr) < 0) return 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVCodecParameters* p = fmt->streams[i]->codecpar;
      if (p->codec_type == AVMEDIA_TYPE_AUDIO &&
          (p->codec_id == AV_CODEC_ID_MP1 || p->codec_id == AV_CODEC_ID_MP2 || p->codec_id == AV_CODEC_ID_MP3) &&
          stream < 0)
        stream = int(i);
      else
        fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    if (stream < 0) return 0;
    const AVCodecParameters* p = fmt->streams[stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) return 0;
    ctx = avcodec_alloc_context3(codec);
    if (ctx == nullptr || avcodec_parameters_to_context(ctx, p) < 0) return 0;
    ctx->thread_count = 1;
    ctx->pkt_timebase = fmt->streams[stream]->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return 0;
    raw = fmt->iformat != nullptr && std::strcmp(fmt->iformat->name, "mp3") == 0;
    return 1;
  }

  // Notes what the packet about to be decoded tells of damage.
  void Inspect(const AVPacket* p) {
    if (!raw) return;
    if (p->pos >= 0) {
      if (nextPos >= 0 && p->pos > nextPos) skippedBytes += p->pos - nextPos;
      nextPos = p->pos + p->size;
    }
    const int64_t need = FrameBytes(p->data, p->size);
    lastShort = need > p->size;
  }

  bool Convert(const AVFrame* f) {
    const int ch = f->ch_layout.nb_channels;
    if (f->sample_rate <= 0 || ch <= 0 || ch > 2 || f->nb_samples <= 0) return true;  // left out
    if (rate == 0) {
      rate = f->sample_rate;
      channels = ch;
    }
    if (swr == nullptr || swrRate != f->sample_rate || swrChannels != ch || swrFormat != f->format) {
      swr_free(&swr);
      AVChannelLayout in{}, outLayout{};
      av_channel_layout_default(&in, ch);
      av_channel_layout_default(&outLayout, channels);
      if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &in, AVSampleFormat(f->format),
                              f->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr) < 0)
        return false;
      swrRate = f->sample_rate;
      swrChannels = ch;
      swrFormat = f->format;
    }
    const int room = swr_get_out_samples(swr, f->nb_samples);
    if (room <= 0) return true;
    const size_t keep = out.size() - outPos;
    std::vector<int16_t> next(keep + size_t(room) * channels);
    std::copy(out.begin() + long(outPos), out.end(), next.begin());
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(next.data() + keep)};
    const int got = swr_convert(swr, dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) return false;
    next.resize(keep + size_t(got) * channels);
    out.swap(next);
    outPos = 0;
    return true;
  }

  // Decodes more sound into `out`; false at the end.
  bool More() {
    if (ctx == nullptr) return false;
    while (!ended) {
      const int rc = avcodec_receive_frame(ctx, frame);
      if (rc == 0) {
        const bool ok = Convert(frame);
        av_frame_unref(frame);
        if (!ok) {
          ended = true;
          return false;
        }
        return true;
      }
      if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) ++failedFrames;
      if (rc != AVERROR(EAGAIN) || drained) {
        ended = true;
        break;
      }
      for (;;) {
        if (av_read_frame(fmt, pkt) < 0) {
          avcodec_send_packet(ctx, nullptr);
          drained = true;
          break;
        }
        if (pkt->stream_index != stream || pkt->size <= 0) {
          av_packet_unref(pkt);
          continue;
        }
        ++packets;
        Inspect(pkt);
        // A damaged frame is left out.
        if (avcodec_send_packet(ctx, pkt) < 0) ++failedFrames;
        av_packet_unref(pkt);
        break;
      }
    }
    return false;
  }

  size_t Frames() const { return channels > 0 ? (out.size() - outPos) / size_t(channels) : 0; }

  // Takes up to n sample frames (into dest when given); returns how many.
  int64_t Take(int16_t* dest, int64_t n) {
    int64_t done = 0;
    while (done < n) {
      if (Frames() == 0) {
        out.clear();
        outPos = 0;
        if (!More()) break;
        continue;
      }
      const int64_t now = std::min<int64_t>(n - done, int64_t(Frames()));
      const size_t samples = size_t(now) * size_t(channels);
      if (dest != nullptr) std::memcpy(dest + done * channels, out.data() + outPos, samples * sizeof(int16_t));
      outPos += samples;
      done += now;
    }
    return done;
  }
};

struct Cache {
  std::string name;
  int64_t size = -1, age = 0;
  int32_t found = 0;
  MPAInfo info{};
};

Cache& LastInfo() {
  static auto* c = new Cache;
  return *c;
}

struct Reader {
  std::string name;
  std::unique_ptr<Stream> s;
  int64_t position = 0;  // sample frames delivered since the start
  int32_t samplesPerFrame = 1152;
  int channels = 0;

  bool Restart() {
    s = std::make_unique<Stream>();
    position = 0;
    if (s->Open(name.c_str()) != 1) return false;
    // The delivered format is fixed by the first frame.
    if (!s->More() && s->rate == 0) return false;
    return s->channels == channels || channels == 0;
  }
};

Reader*& Handle(void* area) { return *static_cast<Reader**>(area); }

}  // namespace

void TrevErrorFuncSet(ErrorFunc f) { gError = f; }

int32_t GetMPAInfo(const char* name, MPAInfo* info) {
  if (info == nullptr) return 0;
  std::memset(info, 0, sizeof *info);
  int64_t size = 0, age = 0;
  if (name == nullptr || !FileStamp(name, size, age)) return Fail(std::string("MPEG audio: cannot read the file ") + (name ? name : ""));
  Cache& c = LastInfo();
  if (c.size >= 0 && c.name == name && c.size == size && c.age == age) {
    *info = c.info;
    return c.found;
  }
  c = Cache{};
  Stream s;
  const int rc = s.Open(name);
  if (rc < 0) return Fail(std::string("MPEG audio: cannot read the file ") + name);
  Cache next;
  next.name = name;
  next.size = size;
  next.age = age;
  if (rc == 1) {
    int64_t total = 0;
    while (total < kMaxSamples && s.More()) {
      total += int64_t(s.Frames());
      s.out.clear();
      s.outPos = 0;
    }
    if (s.rate > 0) {
      MPAInfo& i = next.info;
      const AVCodecParameters* p = s.fmt->streams[s.stream]->codecpar;
      i.rate = s.rate;
      i.channels = s.channels;
      i.bits = 16;
      i.layer = p->codec_id == AV_CODEC_ID_MP1 ? 1 : p->codec_id == AV_CODEC_ID_MP2 ? 2 : 3;
      i.version = s.rate >= 32000 ? 1 : 0;
      i.samplesPerFrame = i.layer == 1 ? 384 : (i.layer == 3 && i.version == 0) ? 576 : 1152;
      i.totalSamples = int32_t(std::min<int64_t>(total, INT32_MAX));
      i.frameCount = int32_t(std::min<int64_t>(s.packets, INT32_MAX));
      int64_t kbit = (p->bit_rate > 0 ? p->bit_rate : s.ctx->bit_rate) / 1000;
      i.bitRate = int32_t(std::clamp<int64_t>(kbit, 0, (1 << 22) - 1));
      // A frame count in the first frame (Xing, Info) says how long the
      // stream was made; an estimate from the bit rate says nothing.
      const AVStream* st = s.fmt->streams[s.stream];
      if (s.raw && s.fmt->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && st->duration > 0 &&
          st->time_base.den > 0) {
        const double seconds = double(st->duration) * st->time_base.num / st->time_base.den;
        i.declaredSamples = int32_t(std::clamp<double>(std::llround(seconds * s.rate), 0, INT32_MAX));
      }
      // Cut, or cut between two frames: far less than the count promises.
      const bool short_ = i.declaredSamples > 0 && total + 3 * i.samplesPerFrame < i.declaredSamples;
      if (s.lastShort || (short_ && s.skippedBytes == 0 && s.failedFrames == 0)) i.damage |= kMpaCut;
      if (s.skippedBytes > 0 || s.failedFrames > (s.lastShort ? 1 : 0)) i.damage |= kMpaDamaged;
      next.found = 1;
    }
  }
  c = std::move(next);
  *info = c.info;
  return c.found;
}

int32_t OpenMPA(void* handleArea, const char* name) {
  if (handleArea == nullptr || name == nullptr) return 0;
  Handle(handleArea) = nullptr;
  MPAInfo info{};
  {
    // The information of the file gives the frame length.
    Cache& c = LastInfo();
    int64_t size = 0, age = 0;
    if (name != nullptr && FileStamp(name, size, age) && c.name == name && c.size == size && c.age == age) info = c.info;
  }
  auto r = std::make_unique<Reader>();
  r->name = name;
  if (info.samplesPerFrame > 0) r->samplesPerFrame = info.samplesPerFrame;
  if (!r->Restart()) return 0;
  r->channels = r->s->channels;
  Handle(handleArea) = r.release();
  return 1;
}

void GetMPAData(void* handleArea, void* dest, int32_t wanted, int32_t* delivered) {
  Reader* r = handleArea ? Handle(handleArea) : nullptr;
  int64_t got = 0;
  if (r != nullptr && dest != nullptr && wanted > 0) got = r->s->Take(static_cast<int16_t*>(dest), wanted);
  if (r != nullptr) r->position += got;
  if (delivered != nullptr) *delivered = int32_t(got);
}

void SeekMPA(void* handleArea, int32_t frame) {
  Reader* r = handleArea ? Handle(handleArea) : nullptr;
  if (r == nullptr || frame < 0) return;
  const int64_t target = int64_t(frame) * r->samplesPerFrame;
  if (target < r->position && !r->Restart()) return;
  if (target > r->position) r->position += r->s->Take(nullptr, target - r->position);
}

void CloseMPA(void* handleArea) {
  if (handleArea == nullptr) return;
  delete Handle(handleArea);
  Handle(handleArea) = nullptr;
}

}  // namespace zelo::mpeg::audio
