// Writing movie and sound files on libavformat/libavcodec.
//
// A container's header names all its streams, so the file is created once
// both the pictures and the sound have begun (or the one that is expected
// alone). Until then the encoded packets wait in memory; a stream that has
// not begun after a few seconds of the other is left out.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/avhandles.h"
#include "platform/avlog.h"
#include "platform/avmedia.h"
#include "platform/avpicture.h"

namespace zelo::av {
namespace {

// MediaWriter turns BGR pictures and interleaved 16-bit sound into encoded packets and muxes them
// into one container, with its state held in Impl. Create must come first: it builds the output
// context and checks that the named muxer and encoders exist, but opens no encoder. The first
// AddPicture or AddSound sets up that stream's encoder from the size or format it receives, and
// later calls must keep that format. Each add ends in MaybeStart, which opens the file and flushes
// the queue when it can. Finish drains the encoders, opens the file if it has not been opened, and
// writes the trailer.
constexpr int kMaxSide = 16384;

// Decides whether SetupVideo rounds the coded size up to even numbers; only planar YUV 4:2:0
// counts.
bool Is420(AVPixelFormat f) { return f == AV_PIX_FMT_YUV420P; }

// The rate nearest to `rate` that the encoder takes (higher ones first).
int ChooseRate(const AVCodec* codec, int rate) {
  // No list means the encoder takes any rate, so the input rate is kept and the resampler need not
  // change it.
  if (codec->supported_samplerates == nullptr) return rate;
  int above = 0, below = 0;
  for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
    if (*r == rate) return rate;
    // Tracks the smallest listed rate above and the largest below; e.g. for 22050 with a list of
    // 8000, 16000, 44100 and 48000, above becomes 44100 and below 16000, and 44100 wins.
    if (*r > rate && (above == 0 || *r < above)) above = *r;
    if (*r < rate && *r > below) below = *r;
  }
  // The input rate is kept only when the list holds no other rate.
  return above > 0 ? above : below > 0 ? below : rate;
}

// The layout the encoder takes for the input's: the same, or the one of
// its list with the same channel count, or the largest it takes below it.
void ChooseLayout(const AVCodec* codec, const AVChannelLayout& in, AVChannelLayout& out) {
  av_channel_layout_uninit(&out);
  if (codec->ch_layouts == nullptr) {
    av_channel_layout_copy(&out, &in);
    return;
  }
  const AVChannelLayout* same = nullptr;
  const AVChannelLayout* below = nullptr;
  // The encoder's list ends at an entry with zero channels.
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
    if (av_channel_layout_compare(l, &in) == 0) {
      av_channel_layout_copy(&out, l);
      return;
    }
    // An exact match has already returned; otherwise the first layout with the same count is kept,
    // and among smaller ones the one with the most channels, e.g. 6 channels in against a list of
    // mono and stereo gives stereo.
    if (l->nb_channels == in.nb_channels && same == nullptr) same = l;
    if (l->nb_channels < in.nb_channels && (below == nullptr || l->nb_channels > below->nb_channels)) below = l;
  }
  // When the encoder lists only layouts larger than the input, its first entry is used and the
  // resampler upmixes.
  const AVChannelLayout* pick = same != nullptr ? same : below != nullptr ? below : codec->ch_layouts;
  av_channel_layout_copy(&out, pick);
}

AVSampleFormat ChooseSampleFormat(const AVCodec* codec) {
  // Signed 16-bit is the format the sound arrives in, so preferring it leaves the resampler to
  // change only rate and layout; otherwise the encoder's first listed format is used.
  if (codec->sample_fmts == nullptr) return AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AV_SAMPLE_FMT_S16) return *f;
  return codec->sample_fmts[0];
}

// Closes the file only when one was opened and the muxer does not handle its own I/O, then frees
// the context with its streams.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (f->pb != nullptr && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct FifoCloser {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoCloser>;

}  // namespace

// Non-positive rates, NaN (which fails rate > 0) and rates above 100000 fall back to 25/1.
void RateToFraction(double rate, int& num, int& den) {
  if (!(rate > 0) || rate > 100000) {
    num = 25;
    den = 1;
    return;
  }
  // The NTSC rates exactly.
  for (int base : {24, 30, 60, 120}) {
    // E.g. 29.97 lies within 0.0005 of 30000/1001 (29.97003), so it becomes 30000/1001 rather than
    // av_d2q's nearest fraction.
    if (std::fabs(rate - base * 1000.0 / 1001) < 0.0005) {
      num = base * 1000;
      den = 1001;
      return;
    }
  }
  // Other rates take av_d2q's closest fraction with terms up to 100000, e.g. 25 gives 25/1.
  const AVRational q = av_d2q(rate, 100000);
  num = q.num;
  den = q.den;
}

// Once Fail has set failed, AddPicture, AddSound and Finish refuse further work and return false
// with a message.
struct MediaWriter::Impl {
  std::string name;
  WriterSettings s;
  OutputPtr oc;
  // started turns true when the file is opened, even if the header then fails; finished keeps
  // Finish from running twice.
  bool started = false, failed = false, finished = false;
  std::deque<PacketPtr> queued;  // packets waiting for the header

  // pictures
  CodecPtr venc;
  AVStream* vst = nullptr;
  FramePtr staged{av_frame_alloc()};  // the picture in its own layout, padded to the coded size
  FramePtr vframe{av_frame_alloc()};  // the encoder's input
  Scaler scaler{SWS_BICUBIC};
  int width = 0, height = 0;          // of the pictures given
  // Counts the pictures sent and serves as the next picture's pts.
  int64_t pictures = 0;
  bool videoDropped = false;

  // sound
  CodecPtr aenc;
  AVStream* ast = nullptr;
  SwrPtr swr;
  FifoPtr fifo;
  FramePtr aframe{av_frame_alloc()};
  int inRate = 0, inChannels = 0;
  // samplesIn counts input frames at the input rate and drives the wait in MaybeStart; samplesOut
  // counts samples sent at the encoder's rate and gives each sound frame its pts.
  int64_t samplesIn = 0, samplesOut = 0;
  bool audioDropped = false;

  PacketPtr pkt{av_packet_alloc()};

  // Returns false so that callers can return its result directly.
  bool Fail(std::string& error, const std::string& text) {
    error = text;
    failed = true;
    return false;
  }

  // The muxer's own words when it said why, else the code's text.
  static std::string WriteError(int rc) {
    const std::string m = LastMessage();
    return "cannot write to the file (" + (m.empty() ? ErrorText(rc) : m) + ")";
  }

  // An empty encoder name means the stream is not wanted.
  bool WantsVideo() const { return !s.videoEncoder.empty(); }
  bool WantsAudio() const { return !s.audioEncoder.empty(); }

  // Pictures a stream may run ahead of the other that has not begun.
  int64_t Patience() const {
    // E.g. 25 fps with interleave 1 gives 2 * max(1, 25) + 2 = 52; MaybeStart reads the same
    // number as seconds of sound.
    const double rate = s.rateDen > 0 ? double(s.rateNum) / s.rateDen : 25;
    return 2 * std::max<int64_t>(std::max(s.interleave, 1), int64_t(std::ceil(rate))) + 2;
  }

  bool OpenFile(std::string& error) {
    if (started) return true;
    AVDictionary* opts = nullptr;
    // faststart asks the mp4 family to put the index at the front when the trailer is written.
    if (s.muxer == "mp4" || s.muxer == "mov" || s.muxer == "ipod") av_dict_set(&opts, "movflags", "+faststart", 0);
    // The file is created only now, after the streams exist, because libavformat takes no new
    // streams once the header is written.
    int rc = avio_open(&oc->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      av_dict_free(&opts);
      return Fail(error, "cannot create the file (" + ErrorText(rc) + ")");
    }
    // Set before the header, so that MaybeStart and OpenFile never try to open the file a second
    // time.
    started = true;
    rc = avformat_write_header(oc.get(), &opts);
    av_dict_free(&opts);
    if (rc < 0) return Fail(error, "cannot write the file's header (" + LastMessage() + ")");
    // Queued packets keep their encoder's time base: the muxer may have
    // chosen the streams' own only now.
    while (!queued.empty()) {
      AVPacket* p = queued.front().get();
      // A packet that is not the video stream's is sound, whose encoder then exists.
      const bool video = vst != nullptr && p->stream_index == vst->index;
      av_packet_rescale_ts(p, video ? venc->time_base : aenc->time_base, oc->streams[p->stream_index]->time_base);
      rc = av_interleaved_write_frame(oc.get(), p);
      // Popped before the error check, so a failing packet does not stay at the front of the
      // queue.
      queued.pop_front();
      if (rc < 0) return Fail(error, WriteError(rc));
    }
    return true;
  }

  // Creates the file once every stream expected has begun.
  bool MaybeStart(std::string& error) {
    if (started) return true;
    // A stream counts as ready when it has its encoder and stream, is not wanted, or has been
    // dropped.
    const bool videoReady = vst != nullptr || !WantsVideo() || videoDropped;
    const bool audioReady = ast != nullptr || !WantsAudio() || audioDropped;
    if (videoReady && audioReady) return OpenFile(error);
    // One stream waits too long for the other: the other is left out.
    if (vst != nullptr && ast == nullptr && pictures > Patience()) {
      audioDropped = true;
      return OpenFile(error);
    }
    // Sound is measured in input frames: Patience seconds at the input rate, e.g. 52 s at 48000 Hz
    // is 2496000 frames.
    if (ast != nullptr && vst == nullptr && samplesIn > int64_t(Patience()) * std::max(inRate, 1)) {
      videoDropped = true;
      return OpenFile(error);
    }
    // Neither case applies yet, so the packets stay queued.
    return true;
  }

  // Drains every packet the encoder has ready; EAGAIN means it needs more input and EOF that it
  // has been flushed, and both end the loop normally.
  bool Write(AVCodecContext* enc, AVStream* st, std::string& error) {
    for (;;) {
      const int rc = avcodec_receive_packet(enc, pkt.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return Fail(error, "the encoder failed (" + ErrorText(rc) + ")");
      pkt->stream_index = st->index;
      // Before the header, the packet's data moves to a new packet on the queue, still in the
      // encoder's time base; OpenFile rescales it.
      if (!started) {
        PacketPtr copy(av_packet_alloc());
        if (!copy) return Fail(error, "out of memory");
        av_packet_move_ref(copy.get(), pkt.get());
        queued.push_back(std::move(copy));
        continue;
      }
      av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      const int w = av_interleaved_write_frame(oc.get(), pkt.get());
      if (w < 0) return Fail(error, WriteError(w));
    }
  }

  // Runs on the first picture, before the header, because it adds the video stream to the output.
  bool SetupVideo(int w, int h, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(s.videoEncoder.c_str());
    if (codec == nullptr) return Fail(error, "the encoder " + s.videoEncoder + " is not installed");
    venc.reset(avcodec_alloc_context3(codec));
    if (!venc) return Fail(error, "out of memory");
    AVCodecContext* c = venc.get();
    const bool ffv1 = codec->id == AV_CODEC_ID_FFV1;
    // FFV1 keeps the BGR samples losslessly, with an unused fourth byte; other encoders get 4:2:0
    // YUV.
    c->pix_fmt = ffv1 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
    // 4:2:0 takes even sizes: the last column and row are repeated.
    c->width = Is420(c->pix_fmt) ? (w + 1) & ~1 : w;
    // E.g. a 641x479 picture is coded as 642x480.
    c->height = Is420(c->pix_fmt) ? (h + 1) & ~1 : h;
    // The time base is the inverse of the rate, so one tick is one picture.
    c->time_base = AVRational{s.rateDen, s.rateNum};
    c->framerate = AVRational{s.rateNum, s.rateDen};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->thread_count = s.threads;
    if (!ffv1) {
      c->color_range = AVCOL_RANGE_MPEG;
      c->colorspace = AVCOL_SPC_SMPTE170M;  // swscale's matrix
    }
    if (s.keyInterval > 0) c->gop_size = s.keyInterval;
    // Containers that keep codec setup in their header need it from the encoder out of band.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    // quality runs from 0 to 100, with -1 meaning none was given; lower values become -1.
    const int q = std::clamp(s.quality, -1, 100);
    if (codec->id == AV_CODEC_ID_H264) {
      if (s.videoBitRate > 0) {
        c->bit_rate = s.videoBitRate;
      } else if (q >= 0) {
        // crf runs opposite to quality: 100 gives 0, 0 gives 51, and 75 gives lround(12.75) = 13.
        av_dict_set_int(&opts, "crf", std::lround((100 - q) * 51 / 100.0), 0);
      }
      // The minimum is capped at 25, e.g. an interval of 250 gives keyint_min 25.
      if (s.keyInterval > 0) av_dict_set_int(&opts, "keyint_min", std::min(s.keyInterval, 25), 0);
    } else if (codec->id == AV_CODEC_ID_VP9) {
      if (s.videoBitRate > 0) {
        c->bit_rate = s.videoBitRate;
      } else {
        c->bit_rate = 0;
        // A bit rate of zero lets crf alone steer VP9; crf spans 0 to 63, so quality 50 gives
        // lround(31.5) = 32, the same as giving no quality.
        av_dict_set_int(&opts, "crf", q >= 0 ? std::lround((100 - q) * 63 / 100.0) : 32, 0);
      }
      av_dict_set(&opts, "deadline", "good", 0);
      av_dict_set_int(&opts, "cpu-used", 4, 0);
      av_dict_set_int(&opts, "row-mt", 1, 0);
    } else if (ffv1) {
      av_dict_set_int(&opts, "level", 3, 0);
      av_dict_set_int(&opts, "slicecrc", 1, 0);
      // Every FFV1 frame is a key frame.
      c->gop_size = 1;
    } else if (s.videoBitRate > 0) {
      c->bit_rate = s.videoBitRate;
    }
    const int rc = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) return Fail(error, "the encoder " + s.videoEncoder + " refused the pictures (" + LastMessage() + ")");
    vst = avformat_new_stream(oc.get(), nullptr);
    if (vst == nullptr || avcodec_parameters_from_context(vst->codecpar, c) < 0) return Fail(error, "out of memory");
    // The muxer may replace this time base when the header is written, which is why packets are
    // rescaled.
    vst->time_base = c->time_base;
    vst->avg_frame_rate = c->framerate;
    // The size as given, not the even coded size, so that later pictures are compared with it.
    width = w;
    height = h;
    return true;
  }

  bool AddPicture(const uint8_t* bgr, int w, int h, int64_t stride, std::string& error) {
    if (failed) return Fail(error, "the file could not be written");
    if (!WantsVideo() || videoDropped) return Fail(error, "this file takes no pictures");
    // Each row must hold at least w * 3 bytes, so a negative stride is rejected.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || bgr == nullptr || stride < int64_t(w) * 3)
      return Fail(error, "a picture of an impossible size");
    if (!venc && !SetupVideo(w, h, error)) return false;
    if (w != width || h != height) return Fail(error, "the pictures change their size");
    AVCodecContext* c = venc.get();
    // The picture in FFmpeg's own frame, padded to the coded size.
    if (!WritableFrame(staged.get(), AV_PIX_FMT_BGR24, c->width, c->height) ||
        !WritableFrame(vframe.get(), c->pix_fmt, c->width, c->height))
      return Fail(error, "out of memory");
    // Rows and columns past the picture repeat its last row and column; e.g. with h = 479 coded as
    // 480, row 478 is copied into row 479.
    for (int y = 0; y < c->height; ++y) {
      const uint8_t* from = bgr + std::min(y, h - 1) * stride;
      uint8_t* to = staged->data[0] + int64_t(y) * staged->linesize[0];
      std::memcpy(to, from, size_t(w) * 3);
      for (int x = w; x < c->width; ++x) std::memcpy(to + x * 3, from + (w - 1) * 3, 3);
    }
    if (!scaler.Convert(PictureOf(staged.get()), PictureOf(vframe.get())))
      return Fail(error, "cannot convert the picture for the encoder");
    vframe->pts = pictures++;
    // One frame long: libvpx's rate control counts the bits per second
    // from the frames' durations.
    vframe->pkt_duration = 1;
    const int rc = avcodec_send_frame(c, vframe.get());
    if (rc < 0) return Fail(error, "the encoder failed (" + ErrorText(rc) + ")");
    // Packets are written or queued before MaybeStart, so the packets of the picture that starts
    // the file go out with the queue.
    if (!Write(c, vst, error)) return false;
    return MaybeStart(error);
  }

  // Runs on the first sound: picks the nearest rate, layout and sample format the encoder takes,
  // and builds a resampler from interleaved 16-bit at the input rate to those.
  bool SetupAudio(int rate, int channels, std::string& error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(s.audioEncoder.c_str());
    if (codec == nullptr) return Fail(error, "the encoder " + s.audioEncoder + " is not installed");
    aenc.reset(avcodec_alloc_context3(codec));
    if (!aenc) return Fail(error, "out of memory");
    AVCodecContext* c = aenc.get();
    AVChannelLayout in{};
    av_channel_layout_from_mask(&in, WaveChannelMask(channels));
    ChooseLayout(codec, in, c->ch_layout);
    c->sample_rate = ChooseRate(codec, rate);
    c->sample_fmt = ChooseSampleFormat(codec);
    // Ticks are samples at the encoder's rate, so pts is the count of samples sent.
    c->time_base = AVRational{1, c->sample_rate};
    c->thread_count = 1;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (codec->id == AV_CODEC_ID_MP3) {
      if (s.audioBitRate > 0) {
        c->bit_rate = s.audioBitRate;
      } else {
        // VBR: quality 100 is lame's -V 0, 0 is -V 9; without one -V 4.
        const int q = s.quality >= 0 ? std::min(s.quality, 100) : 55;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // E.g. quality 80 gives lround(1.8) = 2, times FF_QP2LAMBDA.
        c->global_quality = int(std::lround((100 - q) * 9 / 100.0)) * FF_QP2LAMBDA;
      }
    } else if (codec->id == AV_CODEC_ID_AAC) {
      // AAC defaults to 64000 per channel for up to five channels, e.g. stereo gets 128000 and six
      // channels 320000.
      c->bit_rate = s.audioBitRate > 0 ? s.audioBitRate : 64000 * std::min(c->ch_layout.nb_channels, 5);
    } else if (codec->id == AV_CODEC_ID_OPUS) {
      if (s.audioBitRate > 0) c->bit_rate = s.audioBitRate;
    }
    const int rc = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      av_channel_layout_uninit(&in);
      return Fail(error, "the encoder " + s.audioEncoder + " refused the sound (" + LastMessage() + ")");
    }
    SwrContext* sw = nullptr;
    if (swr_alloc_set_opts2(&sw, &c->ch_layout, c->sample_fmt, c->sample_rate, &in, AV_SAMPLE_FMT_S16, rate, 0,
                            nullptr) < 0 ||
        swr_init(sw) < 0) {
      swr_free(&sw);
      av_channel_layout_uninit(&in);
      return Fail(error, "cannot convert the sound for the encoder");
    }
    // in is released here and on both failure paths above.
    av_channel_layout_uninit(&in);
    swr.reset(sw);
    // The FIFO starts with room for 4096 samples; av_audio_fifo_write grows it as needed.
    fifo.reset(av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 4096));
    ast = avformat_new_stream(oc.get(), nullptr);
    if (!fifo || ast == nullptr || avcodec_parameters_from_context(ast->codecpar, c) < 0)
      return Fail(error, "out of memory");
    ast->time_base = c->time_base;
    inRate = rate;
    // Later sound must keep this rate and channel count.
    inChannels = channels;
    return true;
  }

  // Encodes whole frames from the queue (and the rest at the end).
  bool EncodeQueued(bool last, std::string& error) {
    AVCodecContext* c = aenc.get();
    // Encoders without a fixed frame size get 4096 samples a frame; others get exactly frame_size,
    // except for a shorter last frame.
    const bool anySize = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || c->frame_size <= 0;
    const int size = anySize ? 4096 : c->frame_size;
    // E.g. with frame_size 1024 and 2500 samples queued, two frames go out and 452 samples wait
    // for more sound or the end.
    while (av_audio_fifo_size(fifo.get()) >= size || (last && av_audio_fifo_size(fifo.get()) > 0)) {
      const int n = std::min(size, av_audio_fifo_size(fifo.get()));
      av_frame_unref(aframe.get());
      aframe->nb_samples = n;
      aframe->format = c->sample_fmt;
      aframe->sample_rate = c->sample_rate;
      if (av_channel_layout_copy(&aframe->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(aframe.get(), 0) < 0)
        return Fail(error, "out of memory");
      // The FIFO is in the encoder's sample format, so its planes go straight into the frame.
      if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(aframe->data), n) != n)
        return Fail(error, "cannot queue the sound");
      aframe->pts = samplesOut;
      samplesOut += n;
      const int rc = avcodec_send_frame(c, aframe.get());
      if (rc < 0) return Fail(error, "the encoder failed (" + ErrorText(rc) + ")");
      if (!Write(c, ast, error)) return false;
    }
    return true;
  }

  // Converts sound (nullptr: what the converter still holds) into the queue.
  bool Queue(const int16_t* pcm, int64_t frames, std::string& error) {
    // Gives an upper bound on the output for this input plus what the resampler still holds; with
    // no input it is only what remains.
    const int room = swr_get_out_samples(swr.get(), int(frames));
    if (room < 0) return Fail(error, "cannot convert the sound for the encoder");
    // E.g. at the end, a resampler that holds no samples has nothing to give.
    if (room == 0) return true;
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, aenc->ch_layout.nb_channels, room, aenc->sample_fmt, 0) < 0)
      return Fail(error, "out of memory");
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(pcm)};
    // A null input makes swr_convert flush the samples it delayed.
    const int got = swr_convert(swr.get(), out, room, pcm != nullptr ? in : nullptr, int(frames));
    bool ok = got >= 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(out), got) == got;
    // Frees the sample buffer and then the pointer array, both allocated by
    // av_samples_alloc_array_and_samples.
    av_freep(&out[0]);
    av_freep(&out);
    if (!ok) return Fail(error, "cannot convert the sound for the encoder");
    return true;
  }

  bool AddSound(const int16_t* pcm, int64_t frames, int rate, int channels, std::string& error) {
    if (failed) return Fail(error, "the file could not be written");
    // Empty sound is accepted and does nothing.
    if (frames <= 0) return true;
    if (!WantsAudio() || audioDropped) return true;  // a file without sound takes none
    // At most 8 channels and 2^30 frames per call; frames go to Queue in chunks of 65536, so each
    // count fits in an int.
    if (pcm == nullptr || rate < 1 || rate > 768000 || channels < 1 || channels > 8 || frames > (int64_t(1) << 30))
      return Fail(error, "sound of an impossible format");
    if (!aenc && !SetupAudio(rate, channels, error)) return false;
    if (rate != inRate || channels != inChannels) return Fail(error, "the sound changes its format");
    samplesIn += frames;
    for (int64_t done = 0; done < frames;) {
      // E.g. 150000 frames go in as 65536, 65536 and 18928.
      const int64_t n = std::min<int64_t>(frames - done, 1 << 16);
      // The sound is interleaved, so a chunk starts channels samples per frame further on.
      if (!Queue(pcm + done * channels, n, error) || !EncodeQueued(false, error)) return false;
      done += n;
    }
    return MaybeStart(error);
  }

  // Pictures are flushed first, then the resampler, the FIFO's last short frame and the sound
  // encoder, so all packets exist before the file is opened.
  bool Finish(std::string& error) {
    if (finished) return true;
    finished = true;
    if (failed) return Fail(error, "the file could not be written");
    if (venc) {
      if (avcodec_send_frame(venc.get(), nullptr) < 0 || !Write(venc.get(), vst, error)) return false;
    }
    if (aenc) {
      if (!Queue(nullptr, 0, error) || !EncodeQueued(true, error)) return false;
      if (avcodec_send_frame(aenc.get(), nullptr) < 0 || !Write(aenc.get(), ast, error)) return false;
    }
    // No encoder was set up, so there is no stream to put in a header.
    if (vst == nullptr && ast == nullptr) return Fail(error, "nothing was written");
    // Returns at once if the file was opened; otherwise it opens it with the streams that exist
    // and writes out the queue.
    if (!OpenFile(error)) return false;
    const int rc = av_write_trailer(oc.get());
    if (rc < 0) return Fail(error, "cannot complete the file (" + ErrorText(rc) + ")");
    // The trailer can succeed after earlier buffered writes failed, so the I/O context's error is
    // checked too.
    if (oc->pb != nullptr && oc->pb->error < 0) return Fail(error, "cannot write to the file (" + ErrorText(oc->pb->error) + ")");
    // Closed here so that OutputCloser finds no open file.
    avio_closep(&oc->pb);
    return true;
  }
};

MediaWriter::MediaWriter() : impl_(std::make_unique<Impl>()) {}
MediaWriter::~MediaWriter() = default;

// A fresh Impl replaces any earlier one and drops its state; the file itself is created only
// later.
bool MediaWriter::Create(const std::string& name, const WriterSettings& settings, std::string& error) {
  QuietLog();
  ClearLastMessage();
  impl_ = std::make_unique<Impl>();
  Impl& w = *impl_;
  w.name = name;
  w.s = settings;
  // A missing or non-positive rate becomes 25/1.
  if (w.s.rateNum <= 0 || w.s.rateDen <= 0) RateToFraction(25, w.s.rateNum, w.s.rateDen);
  // Checks the allocations made in Impl's member initializers.
  if (!w.pkt || !w.staged || !w.vframe || !w.aframe) return w.Fail(error, "out of memory");
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, settings.muxer.c_str(), name.c_str()) < 0 || oc == nullptr)
    return w.Fail(error, "the container " + settings.muxer + " is not available");
  w.oc.reset(oc);
  // Encoders are only looked up here; each is opened when its first picture or sound arrives.
  if (w.WantsVideo() && avcodec_find_encoder_by_name(w.s.videoEncoder.c_str()) == nullptr)
    return w.Fail(error, "the encoder " + w.s.videoEncoder + " is not installed");
  if (w.WantsAudio() && avcodec_find_encoder_by_name(w.s.audioEncoder.c_str()) == nullptr)
    return w.Fail(error, "the encoder " + w.s.audioEncoder + " is not installed");
  return true;
}

bool MediaWriter::AddPicture(const uint8_t* bgr, int width, int height, int64_t stride, std::string& error) {
  return impl_->AddPicture(bgr, width, height, stride, error);
}

bool MediaWriter::AddSound(const int16_t* pcm, int64_t frames, int rate, int channels, std::string& error) {
  return impl_->AddSound(pcm, frames, rate, channels, error);
}

bool MediaWriter::Finish(std::string& error) { return impl_->Finish(error); }
// Pictures and input sample frames accepted so far; Started tells whether the file has been
// opened.
int64_t MediaWriter::Pictures() const { return impl_->pictures; }
int64_t MediaWriter::SampleFrames() const { return impl_->samplesIn; }
bool MediaWriter::Started() const { return impl_->started; }

}  // namespace zelo::av
