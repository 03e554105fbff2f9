// Reading movie and sound files on libavformat/libavcodec/libavfilter.
//
// Three demuxers serve one open file: the index scan (once, at open), the
// pictures and the sound, so that pictures and sound can be read in any
// order without holding the other's packets. Pictures are identified by the
// packet they came from: each packet goes to the decoder with its number in
// decode order as its timestamp, which the decoder hands back on the picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/avhandles.h"
#include "platform/avlog.h"
#include "platform/avmedia.h"
#include "platform/mpeg.h"

namespace zelo::av {
namespace {

// libavformat's names of the containers this reader takes.
constexpr const char* kContainers[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "mpegts", "asf", "flv",
                                       "flac", "ogg", "aac", "aiff"};

// Bounds on what a file may claim before anything is allocated for it.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;
constexpr size_t kMaxPackets = size_t(1) << 26;
constexpr int kMaxChannels = 8;

// One video packet in decode order.
struct VEntry {
  int64_t pts = 0;  // presentation time (stream time base)
  int64_t dts = AV_NOPTS_VALUE;
  int64_t pos = -1;
  int32_t size = 0;
  bool key = false;
  bool discard = false;  // decoded for reference but never shown
};

// What the scan learned of a file; shared by every reader of the file.
struct Index {
  std::string name;
  int64_t size = -1, age = 0;
  MediaInfo info;
  int video = -1, audio = -1;  // stream numbers
  AVRational vtb{1, 1};
  std::vector<VEntry> packets;  // decode order
  std::vector<int32_t> order;   // presentation rank -> packet
  std::vector<int32_t> rankOf;  // packet -> rank (-1: never shown)
  std::vector<int32_t> keys;    // packets that are key frames, in decode order
  // The constant-rate view of a file whose timestamps are uneven: frame k
  // shows the last rank whose first frame (`firstView`) is at or before k.
  std::vector<int64_t> firstView;
  std::string layout;           // the channel layout the sound is delivered in
};

std::mutex& CacheLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<const Index>& Cached() {
  static auto* c = new std::shared_ptr<const Index>;
  return *c;
}

bool NoFileError(int rc) { return rc == AVERROR(ENOENT) || rc == AVERROR(EACCES) || rc == AVERROR(EISDIR); }

// What FFmpeg said, or the code's text.
std::string Reason(int rc) {
  std::string m = LastMessage();
  // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0] moov atom not found": the text after the prefix.
  if (!m.empty() && m[0] == '[') {
    const size_t close = m.find("] ");
    if (close != std::string::npos) m = m.substr(close + 2);
  }
  return m.empty() ? ErrorText(rc) : m;
}

// Opens a file by its content; only the containers above are taken.
bool OpenInput(const std::string& name, InputPtr& out, OpenFailure& failure, std::string& error) {
  QuietLog();
  ClearLastMessage();
  AVIOContext* pb = nullptr;
  int rc = avio_open(&pb, name.c_str(), AVIO_FLAG_READ);
  if (rc < 0) {
    failure = NoFileError(rc) ? OpenFailure::kNoFile : OpenFailure::kNotMedia;
    error = ErrorText(rc);
    return false;
  }
  const AVInputFormat* probed = nullptr;
  const int64_t size = avio_size(pb);
  // By content alone: a name's extension proves nothing of what is inside.
  rc = size == 0 ? AVERROR_EOF : av_probe_input_buffer2(pb, &probed, "", nullptr, 0, 0);
  avio_closep(&pb);
  if (rc < 0 || probed == nullptr) {
    failure = OpenFailure::kNotMedia;
    error = rc == AVERROR_EOF ? "the file is empty" : "not a movie or sound file";
    return false;
  }
  if (!IsMediaContainer(probed->name)) {
    failure = OpenFailure::kNotMedia;
    error = std::string("a file of another kind (") + (probed->long_name ? probed->long_name : probed->name) + ")";
    return false;
  }
  AVFormatContext* f = nullptr;
  rc = avformat_open_input(&f, name.c_str(), probed, nullptr);
  if (rc < 0) {
    failure = NoFileError(rc) ? OpenFailure::kNoFile : OpenFailure::kDamaged;
    error = Reason(rc);
    return false;
  }
  out.reset(f);
  rc = avformat_find_stream_info(f, nullptr);
  if (rc < 0) {
    failure = OpenFailure::kDamaged;
    error = Reason(rc);
    return false;
  }
  return true;
}

int FindVideo(AVFormatContext* f) {
  int best = -1;
  int64_t bestArea = -1;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    const int64_t area = int64_t(st->codecpar->width) * st->codecpar->height;
    if (area > bestArea) {
      best = int(i);
      bestArea = area;
    }
  }
  return best;
}

int FindAudio(AVFormatContext* f) {
  int best = -1, bestChannels = -1;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (st->codecpar->ch_layout.nb_channels > bestChannels) {
      best = int(i);
      bestChannels = st->codecpar->ch_layout.nb_channels;
    }
  }
  return best;
}

// Degrees clockwise the display matrix turns the pictures, as the ffmpeg
// program reads it (0, 90, 180 or 270; other angles are not applied).
int Rotation(const AVStream* st, bool& hflip, bool& vflip) {
  hflip = vflip = false;
  const auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (m == nullptr) return 0;
  double theta = -std::round(av_display_rotation_get(m));
  if (std::isnan(theta)) return 0;
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  if (std::fabs(theta - 90) < 1.0) {
    hflip = m[3] > 0;  // transposed and flipped
    return 90;
  }
  if (std::fabs(theta - 180) < 1.0) {
    hflip = m[0] < 0;
    vflip = m[4] < 0;
    return 180;
  }
  if (std::fabs(theta - 270) < 1.0) {
    hflip = m[3] < 0;
    return 270;
  }
  if (std::fabs(theta) < 1.0) vflip = m[4] < 0;
  return 0;
}

// Sample frames of an Opus packet, from its table of contents.
int OpusSamples(const uint8_t* d, int size) {
  if (size < 1) return 0;
  static const int kFrame[32] = {480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920, 2880,
                                 480, 960, 480,  960,  120, 240, 480,  960,  120, 240, 480,  960,
                                 120, 240, 480,  960,  120, 240, 480,  960};
  const int per = kFrame[d[0] >> 3];
  switch (d[0] & 3) {
    case 0: return per;
    case 1:
    case 2: return 2 * per;
    default: return size < 2 ? 0 : (d[1] & 0x3F) * per;
  }
}

// Codecs whose packets' lengths follow from their size or a fixed frame
// length (libavcodec's table is only a guess from the bit rate for others,
// such as WMA, whose sound is counted by decoding it).
bool FixedFrames(AVCodecID id) {
  if (av_get_exact_bits_per_sample(id) > 0) return true;
  switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      return true;
    default:
      return false;
  }
}

// Sample frames a packet decodes to (before any trimming); -1 when only
// decoding can tell.
int64_t PacketSamples(const AVStream* st, const AVPacket* pkt) {
  const AVCodecParameters* p = st->codecpar;
  const AVRational tb = st->time_base;
  // Opus says its length in every packet; containers may have shortened
  // the last packet's duration by the padding already.
  if (p->codec_id == AV_CODEC_ID_OPUS) return int64_t(OpusSamples(pkt->data, pkt->size)) * p->sample_rate / 48000;
  // A time base that counts samples gives exact durations.
  if (pkt->duration > 0 && tb.num == 1 && p->sample_rate > 0 && tb.den % p->sample_rate == 0)
    return pkt->duration / (tb.den / p->sample_rate);
  if (!FixedFrames(p->codec_id)) return -1;
  const int n = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(p), pkt->size);
  return n > 0 ? n : -1;
}

// The samples an Opus decoder drops at the start unless the first packet
// says otherwise: the pre-skip of the stream's header.
int64_t OpusPreSkip(const AVCodecParameters* p) {
  if (p->codec_id != AV_CODEC_ID_OPUS || p->extradata == nullptr || p->extradata_size < 12) return 0;
  return int64_t(p->extradata[10]) | int64_t(p->extradata[11]) << 8;
}

// What the demuxer asks the decoder to drop from a packet's start and end.
void Trims(const AVPacket* pkt, int64_t& start, int64_t& end) {
  size_t size = 0;
  const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
  start = end = 0;
  if (sd != nullptr && size >= 10) {
    start = int64_t(sd[0]) | int64_t(sd[1]) << 8 | int64_t(sd[2]) << 16 | int64_t(sd[3]) << 24;
    end = int64_t(sd[4]) | int64_t(sd[5]) << 8 | int64_t(sd[6]) << 16 | int64_t(sd[7]) << 24;
  }
}

// A decoder for a stream; nullptr when none takes it.
CodecPtr OpenDecoder(const AVStream* st, bool threads) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  CodecPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = threads ? 0 : 1;
  ctx->max_pixels = kMaxPixels;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

// The layout sound is delivered in: the file's own when it names up to 8
// speakers (their order is WAVE order), else the WAVE layout of its channel
// count (more than 8 are mixed down to 7.1).
std::string DeliveredLayout(const AVChannelLayout& in, int& channels, uint64_t& mask) {
  channels = std::min(std::max(in.nb_channels, 1), kMaxChannels);
  AVChannelLayout out{};
  if (in.order == AV_CHANNEL_ORDER_NATIVE && in.nb_channels <= kMaxChannels && in.nb_channels > 0)
    av_channel_layout_copy(&out, &in);
  else
    av_channel_layout_from_mask(&out, WaveChannelMask(channels));
  mask = out.u.mask;
  char text[128] = {};
  av_channel_layout_describe(&out, text, sizeof text);
  av_channel_layout_uninit(&out);
  return text;
}

std::string ShortCodecName(AVCodecID id) { return avcodec_get_name(id); }
std::string LongCodecName(AVCodecID id) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  return d != nullptr && d->long_name != nullptr ? d->long_name : "";
}

// Reads every packet once: timestamps, positions and key flags of the
// pictures, the sample count of the sound.
bool Scan(const std::string& name, Index& ix, OpenFailure& failure, std::string& error) {
  InputPtr fmt;
  if (!OpenInput(name, fmt, failure, error)) return false;
  AVFormatContext* f = fmt.get();
  MediaInfo& mi = ix.info;
  std::vector<std::string>& warnings = mi.warnings;
  mi.container = f->iformat->name;
  mi.containerLong = f->iformat->long_name ? f->iformat->long_name : "";
  mi.bitRate = f->bit_rate > 0 ? f->bit_rate : 0;
  mi.duration = f->duration != AV_NOPTS_VALUE && f->duration > 0 ? double(f->duration) / AV_TIME_BASE : 0;
  ix.video = FindVideo(f);
  ix.audio = FindAudio(f);
  if (ix.video < 0 && ix.audio < 0) {
    failure = OpenFailure::kNoStreams;
    error = "the file holds neither pictures nor sound";
    return false;
  }
  for (unsigned i = 0; i < f->nb_streams; ++i)
    if (int(i) != ix.video && int(i) != ix.audio) f->streams[i]->discard = AVDISCARD_ALL;

  const AVStream* vs = ix.video >= 0 ? f->streams[ix.video] : nullptr;
  const AVStream* as = ix.audio >= 0 ? f->streams[ix.audio] : nullptr;
  if (vs != nullptr) {
    const AVCodecParameters* p = vs->codecpar;
    mi.hasVideo = true;
    mi.videoCodec = ShortCodecName(p->codec_id);
    mi.videoCodecLong = LongCodecName(p->codec_id);
    const char* pf = av_get_pix_fmt_name(AVPixelFormat(p->format));
    mi.pixelFormat = pf ? pf : "";
    mi.storedWidth = p->width;
    mi.storedHeight = p->height;
    const bool sizeOk = p->width > 0 && p->height > 0 && p->width <= kMaxSide && p->height <= kMaxSide &&
                        int64_t(p->width) * p->height <= kMaxPixels;
    bool hf = false, vf = false;
    mi.rotation = Rotation(vs, hf, vf);
    mi.width = mi.rotation % 180 ? p->height : p->width;
    mi.height = mi.rotation % 180 ? p->width : p->height;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(p->format));
    mi.videoBits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : d != nullptr ? d->comp[0].depth : 0;
    mi.videoReadable = sizeOk && avcodec_find_decoder(p->codec_id) != nullptr;
    mi.videoBitRate = p->bit_rate;
    ix.vtb = vs->time_base;
  }
  if (as != nullptr) {
    const AVCodecParameters* p = as->codecpar;
    mi.hasAudio = true;
    mi.audioCodec = ShortCodecName(p->codec_id);
    mi.audioCodecLong = LongCodecName(p->codec_id);
    mi.sampleRate = p->sample_rate;
    mi.channels = p->ch_layout.nb_channels;
    mi.audioBits = p->bits_per_raw_sample > 0 ? p->bits_per_raw_sample : av_get_bits_per_sample(p->codec_id);
    mi.audioBitRate = p->bit_rate;
    mi.audioReadable = p->sample_rate > 0 && p->sample_rate <= 768000 && mi.channels > 0 &&
                       avcodec_find_decoder(p->codec_id) != nullptr;
    ix.layout = DeliveredLayout(p->ch_layout, mi.outChannels, mi.channelMask);
  }

  // Sound whose packets do not tell their length is counted by decoding it.
  CodecPtr counter;
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!pkt || !frame) {
    failure = OpenFailure::kDamaged;
    error = "out of memory";
    return false;
  }
  int64_t samples = 0, trimmed = 0;
  bool firstSound = true;
  int damaged = 0;
  for (;;) {
    const int rc = av_read_frame(f, pkt.get());
    if (rc < 0) {
      if (rc != AVERROR_EOF)
        warnings.push_back("the file is damaged after " + std::to_string(ix.packets.size()) +
                           " pictures; what follows is not read (" + Reason(rc) + ")");
      break;
    }
    if (pkt->flags & AV_PKT_FLAG_CORRUPT) ++damaged;
    if (pkt->stream_index == ix.video && ix.packets.size() < kMaxPackets) {
      VEntry e;
      e.dts = pkt->dts;
      e.pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if (e.pts == AV_NOPTS_VALUE) e.pts = ix.packets.empty() ? 0 : ix.packets.back().pts + 1;
      e.pos = pkt->pos;
      e.size = pkt->size;
      e.key = pkt->flags & AV_PKT_FLAG_KEY;
      e.discard = pkt->flags & AV_PKT_FLAG_DISCARD;
      ix.packets.push_back(e);
    } else if (pkt->stream_index == ix.audio && mi.audioReadable) {
      int64_t n = counter ? -1 : PacketSamples(as, pkt.get());
      if (n < 0 && !counter) {
        // Count by decoding from here on; what was counted so far stays.
        counter = OpenDecoder(as, false);
        if (!counter) mi.audioReadable = false;
      }
      if (counter) {
        if (avcodec_send_packet(counter.get(), pkt.get()) >= 0)
          while (avcodec_receive_frame(counter.get(), frame.get()) == 0) {
            samples += frame->nb_samples;
            av_frame_unref(frame.get());
          }
      } else {
        int64_t s = 0, e = 0;
        Trims(pkt.get(), s, e);
        if (firstSound && s == 0) s = OpusPreSkip(as->codecpar);
        firstSound = false;
        samples += n;
        trimmed += std::min(n, s + e);
      }
    }
    av_packet_unref(pkt.get());
  }
  if (counter && avcodec_send_packet(counter.get(), nullptr) >= 0)
    while (avcodec_receive_frame(counter.get(), frame.get()) == 0) {
      samples += frame->nb_samples;
      av_frame_unref(frame.get());
    }
  mi.samples = std::max<int64_t>(0, samples - trimmed);
  if (mi.hasAudio && mi.samples == 0) mi.audioReadable = false;
  if (damaged > 0) warnings.push_back(std::to_string(damaged) + " damaged packets found");

  if (vs != nullptr) {
    // Presentation order of the pictures shown.
    const size_t n = ix.packets.size();
    ix.rankOf.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
      if (!ix.packets[i].discard) ix.order.push_back(int32_t(i));
      if (ix.packets[i].key) ix.keys.push_back(int32_t(i));
    }
    std::stable_sort(ix.order.begin(), ix.order.end(),
                     [&](int32_t a, int32_t b) { return ix.packets[a].pts < ix.packets[b].pts; });
    for (size_t r = 0; r < ix.order.size(); ++r) ix.rankOf[ix.order[r]] = int32_t(r);
    mi.codedFrames = int64_t(ix.order.size());
    if (ix.order.empty() || ix.keys.empty()) mi.videoReadable = false;

    AVRational rate = av_guess_frame_rate(f, const_cast<AVStream*>(vs), nullptr);
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000) rate = vs->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > 1000) rate = AVRational{25, 1};
    mi.rateNum = rate.num;
    mi.rateDen = rate.den;
    mi.frames = mi.codedFrames;

    // Timestamps within a quarter frame of an even spacing are shown frame
    // for frame; others at the constant rate, by what is on screen.
    const int64_t count = int64_t(ix.order.size());
    if (count > 1) {
      const int64_t p0 = ix.packets[ix.order[0]].pts;
      // Position of a time (ticks from the first picture) in frames of the rate.
      const auto frames = [&](int64_t ticks, AVRounding rnd) {
        return av_rescale_rnd(ticks, int64_t(ix.vtb.num) * rate.num, int64_t(ix.vtb.den) * rate.den, rnd);
      };
      bool even = true;
      for (int64_t r = 0; r < count && even; ++r) {
        const int64_t ticks = ix.packets[ix.order[r]].pts - p0;
        const double at = double(ticks) * ix.vtb.num * rate.num / (double(ix.vtb.den) * rate.den);
        even = std::fabs(at - double(r)) < 0.25;
      }
      if (!even) {
        mi.variableRate = true;
        ix.firstView.resize(size_t(count));
        for (int64_t r = 0; r < count; ++r)
          ix.firstView[r] = frames(ix.packets[ix.order[r]].pts - p0, AV_ROUND_UP);
        // The last picture stays for its own duration (that of the pictures
        // before it when the file gives none).
        const int64_t last = ix.packets[ix.order[count - 1]].pts - p0;
        const int64_t prev = ix.packets[ix.order[count - 2]].pts - p0;
        int64_t end = frames(last + std::max<int64_t>(1, last - prev), AV_ROUND_UP);
        end = std::max(end, ix.firstView[count - 1] + 1);
        // Timestamps that leap (a damaged or hostile file) would make
        // billions of repeated frames: the view ends where frame numbers do.
        mi.frames = std::min<int64_t>(end, INT32_MAX);
        if (end > INT32_MAX) warnings.push_back("the timestamps leap beyond any length; the pictures after the leap are not shown");
      }
    }
  }
  return true;
}

// The index of a file: the cached one when the file is unchanged.
std::shared_ptr<const Index> IndexOf(const std::string& name, OpenFailure& failure, std::string& error) {
  int64_t size = 0, age = 0;
  if (!mpeg::FileStamp(name.c_str(), size, age)) {
    failure = OpenFailure::kNoFile;
    error = "cannot read the file";
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(CacheLock());
    const auto& c = Cached();
    if (c && c->name == name && c->size == size && c->age == age) return c;
  }
  auto ix = std::make_shared<Index>();
  if (!Scan(name, *ix, failure, error)) return nullptr;
  ix->name = name;
  ix->size = size;
  ix->age = age;
  ix->info.fileSize = size;
  std::lock_guard<std::mutex> guard(CacheLock());
  Cached() = ix;
  return ix;
}

// Reads packets of one stream in decode order.
struct Demuxer {
  InputPtr fmt;
  int stream = -1;

  bool Open(const std::string& name, int which) {
    OpenFailure failure;
    std::string error;
    if (!OpenInput(name, fmt, failure, error) || which < 0 || unsigned(which) >= fmt->nb_streams) return false;
    stream = which;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (int(i) != which) fmt->streams[i]->discard = AVDISCARD_ALL;
    return true;
  }

  // The next packet of the stream: 0, AVERROR_EOF, or another error.
  int Next(AVPacket* pkt) {
    for (;;) {
      const int rc = av_read_frame(fmt.get(), pkt);
      if (rc < 0) return rc;
      if (pkt->stream_index == stream) return 0;
      av_packet_unref(pkt);
    }
  }
};

}  // namespace

uint64_t WaveChannelMask(int channels) {
  switch (channels) {
    case 1: return AV_CH_LAYOUT_MONO;
    case 2: return AV_CH_LAYOUT_STEREO;
    case 3: return AV_CH_LAYOUT_SURROUND;
    case 4: return AV_CH_LAYOUT_QUAD;
    case 5: return AV_CH_LAYOUT_5POINT0_BACK;
    case 6: return AV_CH_LAYOUT_5POINT1_BACK;
    case 7: return AV_CH_LAYOUT_6POINT1;
    default: return AV_CH_LAYOUT_7POINT1;
  }
}

bool IsMediaContainer(const std::string& demuxer) {
  for (const char* c : kContainers)
    if (demuxer == c) return true;
  return false;
}

struct MediaReader::Impl {
  std::string name;
  std::shared_ptr<const Index> ix;
  std::vector<std::string> warnings;

  // --- pictures ---
  Demuxer vdemux;
  CodecPtr vctx;
  PacketPtr pkt{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  FramePtr prev{av_frame_alloc()};     // the last picture before the one wanted
  FramePtr pending{av_frame_alloc()};  // a picture past the one wanted, kept for the next request
  FramePtr shown{av_frame_alloc()};    // the last picture delivered, converted
  int64_t shownRank = -1;
  int64_t sent = 0;        // decode number of the next packet to send
  int64_t started = -1;    // packet decoding started at since the last restart (-1: none)
  int64_t lastRank = -1;   // rank of the last picture the decoder handed out
  bool drained = false, ended = false, videoFailed = false;
  // The conversion to blue-green-red (and the rotation).
  GraphPtr graph;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  int gw = 0, gh = 0, gfmt = -1;

  // --- sound ---
  Demuxer ademux;
  CodecPtr actx;
  FramePtr aframe{av_frame_alloc()};
  FramePtr afiltered{av_frame_alloc()};
  GraphPtr agraph;
  AVFilterContext* asrc = nullptr;
  AVFilterContext* asink = nullptr;
  int agRate = 0, agFormat = -1;
  AVChannelLayout agLayout{};
  std::vector<int16_t> fifo;  // decoded sound not yet delivered
  size_t fifoStart = 0;       // first sample (not frame) of fifo in use
  int64_t fifoPos = 0;        // sample frame position of fifo[fifoStart]
  bool aopen = false, adrained = false, aended = false, audioFailed = false;

  ~Impl() { av_channel_layout_uninit(&agLayout); }

  void Warn(const std::string& text) {
    if (warnings.size() < 64 && (warnings.empty() || warnings.back() != text)) warnings.push_back(text);
  }

  // --- pictures ---

  bool OpenVideo(std::string& error) {
    if (vctx) return true;
    if (!vdemux.Open(name, ix->video)) {
      error = "cannot open the file again";
      return false;
    }
    vctx = OpenDecoder(vdemux.fmt->streams[ix->video], true);
    if (!vctx) {
      error = "no decoder takes the pictures (" + ix->info.videoCodec + ")";
      return false;
    }
    sent = 0;
    started = 0;
    lastRank = -1;
    drained = ended = false;
    return true;
  }

  // The key frame decoding must start at to show rank r.
  int64_t RestartFor(int64_t r) const {
    const int32_t d = ix->order[size_t(r)];
    const int64_t pts = ix->packets[size_t(d)].pts;
    auto it = std::upper_bound(ix->keys.begin(), ix->keys.end(), d);
    // A key frame shown after the picture (an open group's leading
    // pictures) cannot show it: one before it can.
    while (it != ix->keys.begin()) {
      --it;
      if (ix->packets[size_t(*it)].pts <= pts) return *it;
    }
    return ix->keys.empty() ? 0 : ix->keys.front();
  }

  bool Matches(const AVPacket* p, const VEntry& e) const {
    if (p->size != e.size) return false;
    if (e.pos >= 0 && p->pos >= 0) return p->pos == e.pos;
    return p->dts == e.dts && (p->pts == AV_NOPTS_VALUE ? p->dts : p->pts) == e.pts;
  }

  void ResetDecoder() {
    avcodec_flush_buffers(vctx.get());
    av_frame_unref(prev.get());
    av_frame_unref(pending.get());
    lastRank = -1;
    drained = ended = false;
  }

  bool Send(int64_t k, AVPacket* p) {
    p->pts = k;
    p->dts = AV_NOPTS_VALUE;
    const int rc = avcodec_send_packet(vctx.get(), p);
    av_packet_unref(p);
    sent = k + 1;
    if (rc < 0 && rc != AVERROR(EAGAIN)) Warn("damaged picture data passed over (" + Reason(rc) + ")");
    return true;
  }

  // Restarts decoding at packet k (a key frame): the demuxer is placed by
  // timestamp and reads on until it finds that very packet.
  bool SeekTo(int64_t k, std::string& error) {
    ResetDecoder();
    const VEntry& e = ix->packets[size_t(k)];
    const AVRational tb = ix->vtb;
    const int64_t second = std::max<int64_t>(1, av_rescale_q(1, AVRational{1, 1}, tb));
    int64_t ts = e.dts != AV_NOPTS_VALUE ? std::min(e.dts, e.pts) : e.pts;
    for (int attempt = 0; k > 0 && attempt < 4; ++attempt, ts -= second << attempt) {
      if (av_seek_frame(vdemux.fmt.get(), ix->video, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
      for (int guard = 0; guard < 100000; ++guard) {
        if (vdemux.Next(pkt.get()) < 0) break;
        if (Matches(pkt.get(), e)) {
          started = k;
          return Send(k, pkt.get());
        }
        const bool past = pkt->dts != AV_NOPTS_VALUE && e.dts != AV_NOPTS_VALUE && pkt->dts > e.dts;
        av_packet_unref(pkt.get());
        if (past) break;
      }
    }
    // From the start, counting packets.
    vdemux.fmt.reset();
    vctx.reset();
    if (!OpenVideo(error)) return false;
    for (int64_t i = 0; i < k; ++i) {
      if (vdemux.Next(pkt.get()) < 0) {
        error = "the file ended before picture data found when it was opened";
        return false;
      }
      av_packet_unref(pkt.get());
    }
    started = k;
    sent = k;
    return true;
  }

  // Hands the next packet (or the end) to the decoder.
  void Feed() {
    if (drained) return;
    if (sent < int64_t(ix->packets.size())) {
      const int rc = vdemux.Next(pkt.get());
      if (rc == 0) {
        Send(sent, pkt.get());
        return;
      }
      if (rc != AVERROR_EOF) Warn("the file is damaged; the pictures after the damage are not read (" + Reason(rc) + ")");
    }
    avcodec_send_packet(vctx.get(), nullptr);
    drained = true;
  }

  int64_t RankOf(const AVFrame* f) const {
    if (f->pts >= 0 && f->pts < int64_t(ix->packets.size())) return ix->rankOf[size_t(f->pts)];
    return lastRank + 1;
  }

  // Decodes until rank r is handed out; `result` is that picture or, when
  // it never comes, the one before it (or after it, at the very start).
  bool DecodeRank(int64_t r, AVFrame*& result, std::string& error) {
    if (pending->buf[0] != nullptr) {
      const int64_t pr = RankOf(pending.get());
      if (pr == r) {
        av_frame_unref(frame.get());
        av_frame_move_ref(frame.get(), pending.get());
        result = frame.get();
        return true;
      }
      if (pr < r) {
        av_frame_unref(prev.get());
        av_frame_move_ref(prev.get(), pending.get());
      }
    }
    const int64_t k = RestartFor(r);
    const bool reachable = started >= 0 && started <= k && r > lastRank && k <= sent && !ended;
    if (!reachable && !SeekTo(k, error)) return false;
    for (int guard = 0; guard < (1 << 22); ++guard) {
      av_frame_unref(frame.get());
      const int rc = avcodec_receive_frame(vctx.get(), frame.get());
      if (rc == 0) {
        const int64_t fr = RankOf(frame.get());
        if (fr < 0) continue;
        lastRank = fr;
        if (fr < r) {
          av_frame_unref(prev.get());
          av_frame_move_ref(prev.get(), frame.get());
          continue;
        }
        if (fr == r) {
          result = frame.get();
          return true;
        }
        // The picture wanted never came (its data is damaged or missing).
        Warn("picture " + std::to_string(r + 1) + " could not be decoded; a neighbouring one is shown");
        if (prev->buf[0] != nullptr) {
          av_frame_move_ref(pending.get(), frame.get());
          result = prev.get();
        } else {
          result = frame.get();
        }
        return true;
      }
      if (rc == AVERROR(EAGAIN)) {
        Feed();
        continue;
      }
      ended = true;
      if (rc != AVERROR_EOF) Warn("damaged picture data passed over (" + Reason(rc) + ")");
      break;
    }
    if (prev->buf[0] != nullptr) {
      Warn("picture " + std::to_string(r + 1) + " could not be decoded; the one before it is shown");
      result = prev.get();
      return true;
    }
    error = "no picture could be decoded";
    return false;
  }

  bool BuildGraph(const AVFrame* f, std::string& error) {
    graph.reset(avfilter_graph_alloc());
    src = sink = nullptr;
    if (!graph) return false;
    // Pictures are converted as the ffmpeg program converts them.
    graph->scale_sws_opts = av_strdup("flags=bicubic");
    char args[256];
    AVRational sar = f->sample_aspect_ratio.den > 0 ? f->sample_aspect_ratio : AVRational{0, 1};
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=%d/%d", f->width,
                  f->height, f->format, sar.num, sar.den);
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph.get()) < 0) {
      error = "cannot prepare the picture conversion";
      return false;
    }
    bool hf = false, vf = false;
    const int rot = Rotation(vdemux.fmt->streams[ix->video], hf, vf);
    std::vector<std::pair<const char*, const char*>> chain;
    if (rot == 90) chain.push_back({"transpose", hf ? "cclock_flip" : "clock"});
    if (rot == 270) chain.push_back({"transpose", hf ? "clock_flip" : "cclock"});
    if (rot == 180 && hf) chain.push_back({"hflip", nullptr});
    if ((rot == 180 || rot == 0) && vf) chain.push_back({"vflip", nullptr});
    chain.push_back({"format", "pix_fmts=bgr24"});
    AVFilterContext* last = src;
    for (const auto& [filter, opts] : chain) {
      AVFilterContext* c = nullptr;
      if (avfilter_graph_create_filter(&c, avfilter_get_by_name(filter), nullptr, opts, nullptr, graph.get()) < 0 ||
          avfilter_link(last, 0, c, 0) < 0) {
        error = "cannot prepare the picture conversion";
        return false;
      }
      last = c;
    }
    if (avfilter_link(last, 0, sink, 0) < 0 || avfilter_graph_config(graph.get(), nullptr) < 0) {
      error = "cannot prepare the picture conversion (" + LastMessage() + ")";
      return false;
    }
    gw = f->width;
    gh = f->height;
    gfmt = f->format;
    return true;
  }

  bool Convert(AVFrame* f, std::string& error) {
    if (!graph || f->width != gw || f->height != gh || f->format != gfmt) {
      if (f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide) {
        error = "a picture of an impossible size";
        return false;
      }
      if (!BuildGraph(f, error)) return false;
    }
    if (av_buffersrc_add_frame_flags(src, f, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      error = "cannot convert the picture";
      return false;
    }
    av_frame_unref(shown.get());
    if (av_buffersink_get_frame(sink, shown.get()) < 0) {
      error = "cannot convert the picture";
      return false;
    }
    return true;
  }

  int64_t ViewRank(int64_t n) const {
    if (!ix->info.variableRate) return n;
    const auto& fv = ix->firstView;
    auto it = std::upper_bound(fv.begin(), fv.end(), n);
    return it == fv.begin() ? 0 : int64_t(it - fv.begin()) - 1;
  }

  bool ReadPicture(int64_t n, Picture& out, std::string& error) {
    const MediaInfo& mi = ix->info;
    if (!mi.hasVideo || !mi.videoReadable || videoFailed) {
      error = mi.hasVideo ? "the pictures cannot be decoded (" + mi.videoCodec + ")" : "the file has no pictures";
      return false;
    }
    if (n < 0 || n >= mi.frames) {
      error = "no such picture";
      return false;
    }
    const int64_t r = ViewRank(n);
    if (r != shownRank || shown->buf[0] == nullptr) {
      if (!OpenVideo(error)) {
        videoFailed = true;
        return false;
      }
      AVFrame* f = nullptr;
      if (!DecodeRank(r, f, error) || !Convert(f, error)) return false;
      shownRank = r;
    }
    out.data = shown->data[0];
    out.stride = shown->linesize[0];
    out.width = shown->width;
    out.height = shown->height;
    return true;
  }

  // --- sound ---

  bool OpenAudio(std::string& error) {
    actx.reset();
    agraph.reset();
    fifo.clear();
    fifoStart = 0;
    fifoPos = 0;
    adrained = aended = false;
    if (!ademux.Open(name, ix->audio)) {
      error = "cannot open the file again";
      return false;
    }
    actx = OpenDecoder(ademux.fmt->streams[ix->audio], false);
    if (!actx) {
      error = "no decoder takes the sound (" + ix->info.audioCodec + ")";
      return false;
    }
    aopen = true;
    return true;
  }

  bool BuildAudioGraph(const AVFrame* f, std::string& error) {
    agraph.reset(avfilter_graph_alloc());
    asrc = asink = nullptr;
    if (!agraph) return false;
    char layout[128] = {};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      AVChannelLayout d{};
      av_channel_layout_default(&d, f->ch_layout.nb_channels);
      av_channel_layout_describe(&d, layout, sizeof layout);
      av_channel_layout_uninit(&d);
    } else {
      av_channel_layout_describe(&f->ch_layout, layout, sizeof layout);
    }
    char args[384];
    std::snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", f->sample_rate,
                  f->sample_rate, av_get_sample_fmt_name(AVSampleFormat(f->format)), layout);
    const int rate = ix->info.sampleRate > 0 ? ix->info.sampleRate : f->sample_rate;
    char fmtArgs[256];
    std::snprintf(fmtArgs, sizeof fmtArgs, "sample_fmts=s16:sample_rates=%d:channel_layouts=%s", rate,
                  ix->layout.c_str());
    AVFilterContext* conv = nullptr;
    if (avfilter_graph_create_filter(&asrc, avfilter_get_by_name("abuffer"), "in", args, nullptr, agraph.get()) < 0 ||
        avfilter_graph_create_filter(&conv, avfilter_get_by_name("aformat"), nullptr, fmtArgs, nullptr,
                                     agraph.get()) < 0 ||
        avfilter_graph_create_filter(&asink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                     agraph.get()) < 0 ||
        avfilter_link(asrc, 0, conv, 0) < 0 || avfilter_link(conv, 0, asink, 0) < 0 ||
        avfilter_graph_config(agraph.get(), nullptr) < 0) {
      error = "cannot prepare the sound conversion (" + LastMessage() + ")";
      return false;
    }
    agRate = f->sample_rate;
    agFormat = f->format;
    av_channel_layout_uninit(&agLayout);
    av_channel_layout_copy(&agLayout, &f->ch_layout);
    return true;
  }

  // Moves converted sound into the queue.
  void Drain() {
    while (av_buffersink_get_frame(asink, afiltered.get()) >= 0) {
      const size_t n = size_t(afiltered->nb_samples) * size_t(ix->info.outChannels);
      const auto* s = reinterpret_cast<const int16_t*>(afiltered->data[0]);
      fifo.insert(fifo.end(), s, s + n);
      av_frame_unref(afiltered.get());
    }
  }

  // Decodes the next piece of sound; false at the end.
  bool DecodeMore(std::string& error) {
    for (int guard = 0; guard < (1 << 20); ++guard) {
      const int rc = avcodec_receive_frame(actx.get(), aframe.get());
      if (rc == 0) {
        if (aframe->nb_samples <= 0 || aframe->ch_layout.nb_channels <= 0) {
          av_frame_unref(aframe.get());
          continue;
        }
        if (!agraph || aframe->sample_rate != agRate || aframe->format != agFormat ||
            av_channel_layout_compare(&aframe->ch_layout, &agLayout) != 0) {
          if (agraph) {
            // Flush what the old graph holds before replacing it.
            if (av_buffersrc_add_frame(asrc, nullptr) >= 0) Drain();
          }
          if (!BuildAudioGraph(aframe.get(), error)) return false;
        }
        if (av_buffersrc_add_frame(asrc, aframe.get()) < 0) {
          error = "cannot convert the sound";
          return false;
        }
        Drain();
        return true;
      }
      if (rc == AVERROR(EAGAIN)) {
        if (adrained) return false;
        const int r = ademux.Next(pkt.get());
        if (r < 0) {
          if (r != AVERROR_EOF) Warn("the file is damaged; the sound after the damage is not read (" + Reason(r) + ")");
          avcodec_send_packet(actx.get(), nullptr);
          adrained = true;
          continue;
        }
        const int s = avcodec_send_packet(actx.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (s < 0 && s != AVERROR(EAGAIN)) Warn("damaged sound data passed over (" + Reason(s) + ")");
        continue;
      }
      if (rc != AVERROR_EOF) Warn("damaged sound data passed over (" + Reason(rc) + ")");
      if (agraph && !aended && av_buffersrc_add_frame(asrc, nullptr) >= 0) Drain();
      aended = true;
      return false;
    }
    return false;
  }

  int64_t ReadSound(int64_t position, int16_t* dst, int64_t count, std::string& error) {
    const MediaInfo& mi = ix->info;
    if (!mi.hasAudio || !mi.audioReadable || audioFailed) {
      error = mi.hasAudio ? "the sound cannot be decoded (" + mi.audioCodec + ")" : "the file has no sound";
      return -1;
    }
    const int ch = mi.outChannels;
    if (position < 0 || count <= 0 || position >= mi.samples) return 0;
    count = std::min(count, mi.samples - position);
    if (!aopen || position < fifoPos) {
      if (!OpenAudio(error)) {
        audioFailed = true;
        return -1;
      }
    }
    auto available = [&] { return int64_t((fifo.size() - fifoStart) / size_t(ch)); };
    // Sound before the position is decoded and passed over.
    while (!aended) {
      const int64_t have = available();
      if (fifoPos + have >= position + count) break;
      if (fifoPos + have <= position) {
        fifoPos += have;
        fifo.clear();
        fifoStart = 0;
      }
      if (!DecodeMore(error)) {
        if (!error.empty()) {
          audioFailed = true;
          return -1;
        }
        break;
      }
    }
    int64_t skip = std::min(available(), std::max<int64_t>(0, position - fifoPos));
    fifoStart += size_t(skip) * size_t(ch);
    fifoPos += skip;
    const int64_t got = std::min(available(), count);
    std::memcpy(dst, fifo.data() + fifoStart, size_t(got) * size_t(ch) * sizeof(int16_t));
    fifoStart += size_t(got) * size_t(ch);
    fifoPos += got;
    if (fifoStart > (size_t(1) << 16)) {
      fifo.erase(fifo.begin(), fifo.begin() + long(fifoStart));
      fifoStart = 0;
    }
    // Sound the file promised but did not hold is silence, so that the
    // length stays what the file said.
    if (got < count && aended) {
      std::memset(dst + got * ch, 0, size_t(count - got) * size_t(ch) * sizeof(int16_t));
      fifoPos += count - got;
      return count;
    }
    return got;
  }
};

MediaReader::MediaReader() : impl_(std::make_unique<Impl>()) {}
MediaReader::~MediaReader() = default;

bool MediaReader::Open(const std::string& name, OpenFailure& failure, std::string& error) {
  failure = OpenFailure::kNone;
  impl_ = std::make_unique<Impl>();
  impl_->name = name;
  impl_->ix = IndexOf(name, failure, error);
  if (!impl_->ix) return false;
  impl_->warnings = impl_->ix->info.warnings;
  if (!impl_->pkt || !impl_->frame || !impl_->prev || !impl_->pending || !impl_->shown || !impl_->aframe ||
      !impl_->afiltered) {
    failure = OpenFailure::kDamaged;
    error = "out of memory";
    return false;
  }
  return true;
}

const MediaInfo& MediaReader::Info() const {
  static const MediaInfo kNone;
  return impl_ && impl_->ix ? impl_->ix->info : kNone;
}

bool MediaReader::ReadPicture(int64_t n, Picture& picture, std::string& error) {
  if (!impl_ || !impl_->ix) {
    error = "the file is not open";
    return false;
  }
  return impl_->ReadPicture(n, picture, error);
}

int64_t MediaReader::ReadSound(int64_t position, int16_t* dst, int64_t count, std::string& error) {
  if (!impl_ || !impl_->ix) {
    error = "the file is not open";
    return -1;
  }
  return impl_->ReadSound(position, dst, count, error);
}

std::vector<std::string> MediaReader::TakeWarnings() {
  std::vector<std::string> w;
  if (impl_) w.swap(impl_->warnings);
  return w;
}

bool ProbeMedia(const std::string& name, MediaInfo& info, OpenFailure& failure, std::string& error) {
  failure = OpenFailure::kNone;
  auto ix = IndexOf(name, failure, error);
  if (!ix) return false;
  info = ix->info;
  return true;
}

}  // namespace zelo::av
