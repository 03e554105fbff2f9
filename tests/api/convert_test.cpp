// The conversion run through the exports: the source setters inside a
// callback, the function bridges' size and depth rules, preparation of the
// output, aborts, error answers and what a run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/zelorec.h"
#include "conversion/conform.h"
#include "conversion/engine.h"
#include "conversion/uni.h"
#include "formats/gif_builder.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/common.h"
#include "foundation/errors.h"
#include "image/imgbasic.h"
#include "support/format_files.h"
#include "support/image_helpers.h"
#include "support/psnr.h"
#include "support/sound_files.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// What the host's callbacks do in one test; the callbacks are plain C
// routines, so they reach it through this pointer.
struct Host {
  std::function<void(ZeloRec*, int32_t)> video, audio;
  std::function<void(ZeloRec*, Qimg*, int32_t)> videoFunc;
  std::function<void(ZeloRec*, Qsnd*, int32_t)> audioFunc;
  std::function<void(ZeloRec*, int32_t, int32_t, int32_t)> progress;
  std::function<void(ZeloRec*, const char*, int32_t*)> error;
};
Host* g_host = nullptr;

void ZELO_CALL VideoCB(ZeloRec* r, int32_t b) { g_host->video(r, b); }
void ZELO_CALL AudioCB(ZeloRec* r, int32_t b) { g_host->audio(r, b); }
void ZELO_CALL VideoFuncCB(ZeloRec* r, Qimg* i, int32_t f) { g_host->videoFunc(r, i, f); }
void ZELO_CALL AudioFuncCB(ZeloRec* r, Qsnd* s, int32_t f) { g_host->audioFunc(r, s, f); }
void ZELO_CALL ProgressCB(ZeloRec* r, int32_t s, int32_t f, int32_t n) { g_host->progress(r, s, f, n); }
void ZELO_CALL ErrorCB(ZeloRec* r, const char* n, int32_t* a) { g_host->error(r, n, a); }

// Tracked blocks, but for the AVI module's process-wide compressor list and
// options, which live until the library unloads.
int32_t RunBlocks() {
  int32_t n = 0;
  for (int32_t i = 0; i < MemCount(); ++i)
    if (MemEntry(i).tag.find("ff_avi.") == std::string::npos) ++n;
  return n;
}

int32_t LastResult() {
  ErrorInfo info{};
  ZeloGetLastError(&info);
  return info.Result;
}

class ConvertTest : public testing::Test {
 protected:
  void SetUp() override {
    g_host = &host_;
    blocks_ = RunBlocks();
    files_ = FCount();
    rec_ = ZeloAlloc();
    ASSERT_NE(rec_, nullptr);
  }
  void TearDown() override {
    ZeloFree(rec_);
    g_host = nullptr;
    EXPECT_EQ(RunBlocks(), blocks_) << "tracked blocks left over";
    EXPECT_EQ(FCount(), files_) << "files left open";
  }

  // A 24-bit picture file of the given size.
  std::string Picture(const std::string& name, int32_t w, int32_t h) {
    const std::string path = dir_ / name;
    Qimg img = test::PatternImg(w, h, 24);
    ProtectedKeep([&] { ImgSave(path, &img, UNDEF); });
    EXPECT_TRUE(ErrNone());
    ImgFree(&img);
    return path;
  }

  // Feeds the files, one block each, as the video source.
  void VideoFiles(std::vector<std::string> files) {
    host_.video = [files](ZeloRec* r, int32_t block) {
      if (block < static_cast<int32_t>(files.size()))
        ZeloSrcSetFile(r, files[static_cast<size_t>(block)].c_str());
    };
    ZeloAssignVideoSource(rec_, VideoCB);
  }

  ZeloFileInfo Info(const std::string& path) {
    ZeloFileInfo fi;
    ZeloGetFileInfo(path.c_str(), &fi, ZELO_FALSE);
    return fi;
  }

  test::TempDir dir_;
  Host host_;
  ZeloRec* rec_ = nullptr;
  int32_t blocks_ = 0, files_ = 0;
};

TEST_F(ConvertTest, SourceSettersFillTheOpenRequest) {
  const std::string a = Picture("a.bmp", 8, 8), b = Picture("b.bmp", 8, 8);
  std::vector<SourceRequest> seen;
  std::string dataName;
  int32_t liveNames = 0;
  host_.video = [&](ZeloRec* r, int32_t block) {
    if (block > 0) return;  // nothing set: the source ends
    ZeloSrcSetFile(r, a.c_str());
    const int32_t before = MemCount();
    ZeloSrcSetFile(r, b.c_str());  // replaces the first name's buffer
    liveNames = MemCount() - before;
    ZeloSrcSetStart(r, 0);
    ZeloSrcSetLen(r, 1);
    ZeloSrcSetDirection(r, -1);
    ZeloSrcSetFrameRate(r, 12.5);
    ZeloSrcSetStartTime(r, 1.25);
    ZeloSrcSetLenTime(r, 2.5);
    seen.push_back(*static_cast<SourceRequest*>(r->SrcRequest));
    dataName = static_cast<const char*>(seen.back().data);
  };
  ZeloAssignVideoSource(rec_, VideoCB);
  ZeloSetOutputFile(rec_, (dir_ / "out.jex").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  ASSERT_EQ(seen.size(), 1u);
  const SourceRequest& r = seen[0];
  EXPECT_EQ(dataName, b);
  EXPECT_EQ(r.kind, SRC_FILE);
  EXPECT_EQ(r.start, 1);  // counted from 0 by the host, from 1 in the request
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(r.direction, -1);
  EXPECT_DOUBLE_EQ(r.frameRate, 12.5);
  EXPECT_DOUBLE_EQ(r.startTime, 1.25);
  EXPECT_DOUBLE_EQ(r.lengthTime, 2.5);
  EXPECT_EQ(r.repeat, 1);
  EXPECT_EQ(r.maxFiles, 1);
  EXPECT_EQ(liveNames, 0);  // the first buffer was released
  // A source at 12.5 frames per second written at 30 keeps its duration.
  EXPECT_EQ(Info(dir_ / "out.jex").frames, 2);
  EXPECT_EQ(rec_->SrcRequest, nullptr);  // closed after the callback
}

TEST_F(ConvertTest, RequestDefaultsAndAudioStartCountsFromZero) {
  std::vector<SourceRequest> video, audio;
  host_.video = [&](ZeloRec* r, int32_t) {
    video.push_back(*static_cast<SourceRequest*>(r->SrcRequest));
  };
  host_.audio = [&](ZeloRec* r, int32_t) {
    ZeloSrcSetStart(r, 0);
    audio.push_back(*static_cast<SourceRequest*>(r->SrcRequest));
    ZeloSrcFinished(r);
  };
  ZeloAssignVideoSource(rec_, VideoCB);
  ZeloAssignAudioSource(rec_, AudioCB);
  ZeloSetFrameRate(rec_, 24, ZELO_TRUE);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].kind, UNDEF);
  EXPECT_EQ(video[0].start, UNDEF);
  EXPECT_EQ(video[0].length, UNDEF);
  EXPECT_EQ(video[0].startTime, UNDEF_REAL);
  EXPECT_DOUBLE_EQ(video[0].frameRate, 24.0);  // the record's rate for the video side
  EXPECT_EQ(video[0].direction, 1);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].frameRate, UNDEF_REAL);
  EXPECT_EQ(audio[0].start, 0);
}

// Pictures from memory: a copy of a host image, raw pixels with a palette,
// and 32-bit pixels (taken as 24).
TEST_F(ConvertTest, PicturesFromMemory) {
  Qimg host = test::PatternImg(12, 10, 24);
  std::vector<uint8_t> indexed(12 * 10, 3), wide(12 * 10 * 4, 0x40);
  uint8_t palette[256][3] = {};
  palette[3][0] = 10;
  palette[3][1] = 20;
  palette[3][2] = 30;
  host_.video = [&](ZeloRec* r, int32_t block) {
    if (block == 0) ZeloSrcSetImg(r, &host);
    if (block == 1) ZeloSrcSetPixels(r, indexed.data(), palette, 12, 10, 8);
    if (block == 2) ZeloSrcSetPixels(r, wide.data(), nullptr, 12, 10, 32);
  };
  ZeloAssignVideoSource(rec_, VideoCB);
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int32_t> depths;
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t) {
    depths.push_back(img->bpp);
    seen.push_back(test::As24(*img));
  };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(depths, (std::vector<int32_t>{24, 8, 24}));
  EXPECT_EQ(seen[0], test::Bytes(host));
  EXPECT_EQ(seen[1][0], 10);  // palette entry 3, blue first
  EXPECT_EQ(seen[1][2], 30);
  EXPECT_EQ(seen[2], std::vector<uint8_t>(12 * 10 * 3, 0x40));
  EXPECT_EQ(Info(out).frames, 3);
  ImgFree(&host);
}

// A host may ask about files from inside its callbacks; a failing answer
// leaves the running conversion alone.
TEST_F(ConvertTest, FailingInformationInsideACallback) {
  const std::string a = Picture("a.bmp", 8, 8);
  const std::string missing = dir_ / "missing.bmp";
  int32_t infoResult = -1;
  host_.video = [&](ZeloRec* r, int32_t block) {
    if (block >= 3) return;
    ZeloFileInfo fi;
    ZeloGetFileInfo(missing.c_str(), &fi, ZELO_FALSE);
    ErrorInfo e;
    ZeloGetLastError(&e);
    infoResult = e.Result;
    ZeloSrcSetFile(r, a.c_str());
  };
  ZeloAssignVideoSource(rec_, VideoCB);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(infoResult, RES_ERROR);
  EXPECT_EQ(Info(out).frames, 3);
}

TEST_F(ConvertTest, NoOutputNamesStillRunTheEngine) {
  const std::string a = Picture("a.bmp", 8, 8);
  VideoFiles({a, a, a});
  int calls = 0;
  host_.videoFunc = [&](ZeloRec*, Qimg*, int32_t) { ++calls; };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(calls, 3);
}

TEST_F(ConvertTest, FixedSizeReachesTheVideoFunction) {
  const std::string big = Picture("big.bmp", 64, 48);
  VideoFiles({big});
  std::vector<std::pair<int32_t, int32_t>> sizes;
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t) { sizes.emplace_back(img->resX, img->resY); };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  ZeloSetResolution(rec_, 20, 16);
  ZeloSetOutputFile(rec_, (dir_ / "out.jex").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0], std::make_pair(20, 16));
  const ZeloFileInfo fi = Info(dir_ / "out.jex");
  EXPECT_EQ(fi.width, 20);
  EXPECT_EQ(fi.height, 16);
}

// The depth the video function sees and the depth written, by output depth.
TEST_F(ConvertTest, DepthIsEnforcedAfterTheVideoFunction) {
  const std::string a = Picture("a.bmp", 16, 16);
  const struct {
    int32_t bpp, written;
    std::vector<int32_t> states;
  } cases[] = {{16, 16, {3}}, {8, 8, {2, 3}}, {24, 24, {3}}};
  for (const auto& c : cases) {
    std::vector<int32_t> depths, states;
    host_.videoFunc = [&](ZeloRec* r, Qimg* img, int32_t) {
      depths.push_back(img->bpp);
      states.push_back(ZeloGetStatus(r));
    };
    VideoFiles({a});
    ZeloAssignVideoFunc(rec_, VideoFuncCB);
    ZeloSetBpp(rec_, c.bpp);
    const std::string out = dir_ / ("out" + std::to_string(c.bpp) + ".jex");
    ZeloSetOutputFile(rec_, out.c_str(), nullptr);
    EXPECT_EQ(ZeloConvert(rec_), RES_OK);
    EXPECT_EQ(states, c.states) << c.bpp;
    for (int32_t d : depths) EXPECT_EQ(d, 24) << c.bpp;  // the source's depth
    EXPECT_EQ(Info(out).bpp, c.written);
    EXPECT_EQ(rec_->PalPass, ToBool(c.bpp == 8));
  }
}

// A host that lets go of a frame's or a sound's data drops it; the blocks it
// let go of are released, not leaked.
TEST_F(ConvertTest, DroppedFramesAndSoundLeaveNothingBehind) {
  const std::string a = Picture("a.bmp", 16, 16);
  VideoFiles({a, a, a});
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t frame) {
    if (frame == 0) img->pixPtr = nullptr;  // drops the first frame
    if (frame == 2) img->resX = 1000;       // more than its block holds: dropped too
  };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  // Three seconds of 8000 Hz mono 8-bit sound; the second and third are dropped.
  const std::string wav = dir_ / "a.wav";
  const std::string fmt("\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00", 16);
  test::WriteFile(wav, test::MakeWav(fmt, std::string(24000, '\x90')));
  host_.audio = [&](ZeloRec* r, int32_t block) {
    if (block == 0) ZeloSrcSetFile(r, wav.c_str());
  };
  ZeloAssignAudioSource(rec_, AudioCB);
  int32_t seen = 0;
  host_.audioFunc = [&](ZeloRec*, Qsnd* snd, int32_t first) {
    seen += snd->samples;
    if (first == 8000) snd->SndData = nullptr;
    if (first >= 16000) snd->samples *= 100;  // more than the block holds: dropped
  };
  ZeloAssignAudioFunc(rec_, AudioFuncCB);
  ZeloSetFrameRate(rec_, 2, ZELO_FALSE);
  ZeloSetAudioFormat(rec_, 8000, 1, 8);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), out.c_str());
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(seen, 24000);
  const ZeloFileInfo fi = Info(out);
  EXPECT_EQ(fi.frames, 1);
  EXPECT_EQ(fi.sampleFrames, 8000);
}

// Memory that is not the run's own, put into the frame by the host's
// function: the host's own pixels and a block of another record of the
// host's. The picture is written as the host left it, through a depth
// conversion, and neither memory is written to or freed by the run.
TEST_F(ConvertTest, VideoFunctionPixelsOfOthersAreCopiedNotTaken) {
  const std::string a = Picture("a.bmp", 16, 16);
  VideoFiles({a, a, a});
  std::vector<uint8_t> hostPixels(16 * 16 * 3, 0xC8);
  std::vector<uint8_t> fill(16 * 16 * 3, 0x30);
  Qimg* mine = ZeloImgAlloc();
  ASSERT_NE(mine, nullptr);
  ZeloImgSetPixels(mine, 16, 16, 24, fill.data(), nullptr);
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t frame) {
    if (frame == 0) {
      img->pixPtr = hostPixels.data();
      img->hostPix = 1;
    }
    if (frame == 1) img->pixPtr = mine->pixPtr;
  };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  for (int32_t bpp : {16, 24}) {
    const std::string out = dir_ / ("out" + std::to_string(bpp) + ".jex");
    ZeloSetBpp(rec_, bpp);
    ZeloSetOutputFile(rec_, out.c_str(), nullptr);
    ASSERT_EQ(ZeloConvert(rec_), RES_OK) << bpp;
    Qimg pattern = test::PatternImg(16, 16, 24);
    const std::vector<uint8_t> source = test::Bytes(pattern);
    ImgFree(&pattern);
    const uint8_t expected[2] = {0xC8, 0x30};
    for (int32_t frame = 0; frame < 3; ++frame) {
      Qimg written{};
      ASSERT_EQ(ZeloImgLoad(&written, out.c_str(), frame), RES_OK) << bpp << " frame " << frame;
      const std::vector<uint8_t> got = test::As24(written);
      ASSERT_EQ(got.size(), source.size());
      // 5 or 6 bits a channel at 16 bits per pixel.
      const int tolerance = bpp == 16 ? 8 : 0;
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const int want = frame < 2 ? expected[frame] : source[i];
        worst = std::max(worst, std::abs(int(got[i]) - want));
      }
      EXPECT_LE(worst, tolerance) << bpp << " frame " << frame;
      ZeloImgFree(&written);
    }
    EXPECT_EQ(hostPixels, std::vector<uint8_t>(16 * 16 * 3, 0xC8)) << bpp;
    // The other record keeps its block and its picture.
    int32_t r = -1, g = -1, b = -1;
    ZeloImgGetPixelRGB(mine, 15, 15, &r, &g, &b);
    EXPECT_EQ(LastResult(), RES_OK) << bpp;
    EXPECT_EQ(r, 0x30) << bpp;
    std::vector<uint8_t> back(fill.size());
    ZeloImgGetPixels(mine, back.data(), nullptr);
    EXPECT_EQ(back, fill) << bpp;
  }
  ZeloImgFree(mine);
}

// A function that drops its frame and then fills a record of its own: the
// allocator may hand that record the block the frame just gave up, at the
// same address. The run releases only what the frame still owned, never the
// other record's block.
TEST_F(ConvertTest, ABlockReleasedInTheVideoFunctionStaysWithItsNewOwner) {
  const std::string a = Picture("a.bmp", 16, 16);
  VideoFiles({a, a});
  std::vector<uint8_t> fill(16 * 16 * 3, 0x50);
  Qimg* mine = ZeloImgAlloc();
  ASSERT_NE(mine, nullptr);
  int32_t reused = 0, frames = 0;
  // One picture written for each one kept, not the dropped one's time too.
  ZeloSetFrameRate(rec_, 2, ZELO_FALSE);
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t frame) {
    ++frames;
    if (frame != 0) return;
    void* before = img->pixPtr;
    ZeloImgSkip(img);
    ZeloImgSetPixels(mine, 16, 16, 24, fill.data(), nullptr);
    if (mine->pixPtr == before) ++reused;
  };
  ZeloAssignVideoFunc(rec_, VideoFuncCB);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), nullptr);
  ASSERT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(Info(out).frames, 1);  // the first frame was dropped
  // Whether the address came back is the allocator's choice; when it did not,
  // this run cannot show the fault.
  if (reused == 0) GTEST_LOG_(INFO) << "the dropped block's address was not reused";
  std::vector<uint8_t> back(fill.size());
  ZeloImgGetPixels(mine, back.data(), nullptr);
  EXPECT_EQ(LastResult(), RES_OK);
  EXPECT_EQ(back, fill);
  ZeloImgFree(mine);
}

// The audio function may only change the samples in place or drop them:
// another record's block or the host's memory put in SndData is not taken
// (the buffer is dropped) and stays with its owner.
TEST_F(ConvertTest, AudioFunctionDoesNotTakeMemoryOfOthers) {
  const std::string wav = dir_ / "a.wav";
  const std::string fmt("\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00", 16);
  test::WriteFile(wav, test::MakeWav(fmt, std::string(24000, '\x90')));
  host_.audio = [&](ZeloRec* r, int32_t block) {
    if (block == 0) ZeloSrcSetFile(r, wav.c_str());
  };
  ZeloAssignAudioSource(rec_, AudioCB);
  // A block of another record: 8000 bytes of pixels, as many as a second of
  // this sound.
  std::vector<uint8_t> fill(8000, 0x11);
  Qimg* mine = ZeloImgAlloc();
  ASSERT_NE(mine, nullptr);
  ZeloImgSetPixels(mine, 8000, 1, 8, fill.data(), nullptr);
  std::vector<uint8_t> hostSamples(8000, 0x22);
  host_.audioFunc = [&](ZeloRec*, Qsnd* snd, int32_t first) {
    if (first == 0) snd->SndData = static_cast<uint8_t*>(mine->pixPtr);
    if (first == 8000) snd->SndData = hostSamples.data();
  };
  ZeloAssignAudioFunc(rec_, AudioFuncCB);
  const std::string a = Picture("a.bmp", 16, 16);
  VideoFiles({a, a, a});
  ZeloSetFrameRate(rec_, 2, ZELO_FALSE);
  ZeloSetAudioFormat(rec_, 8000, 1, 8);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), out.c_str());
  ASSERT_EQ(ZeloConvert(rec_), RES_OK);
  // Only the third second, left alone, was written.
  EXPECT_EQ(Info(out).sampleFrames, 8000);
  std::vector<uint8_t> back(fill.size());
  ZeloImgGetPixels(mine, back.data(), nullptr);
  EXPECT_EQ(LastResult(), RES_OK);
  EXPECT_EQ(back, fill);
  EXPECT_EQ(hostSamples, std::vector<uint8_t>(8000, 0x22));
  ZeloImgFree(mine);
}

TEST_F(ConvertTest, ErrorAnswerThreeRetriesTheSameLoad) {
  const std::string good = Picture("good.bmp", 16, 16);
  const std::string bad = dir_ / "bad.bmp";
  test::WriteFile(bad, test::ReadFile(good).substr(0, 200));
  VideoFiles({good, bad, good});
  int calls = 0;
  host_.error = [&](ZeloRec*, const char* name, int32_t* answer) {
    EXPECT_EQ(name, bad);
    EXPECT_EQ(*answer, 1);
    ErrorInfo info;
    ZeloGetLastError(&info);
    EXPECT_EQ(info.Result, RES_ERROR);
    *answer = ++calls < 5 ? ZELO_ANSWER_RETRY : ZELO_ANSWER_SKIP;
  };
  ZeloAssignError(rec_, ErrorCB);
  ZeloSetOutputFile(rec_, (dir_ / "out.jex").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(Info(dir_ / "out.jex").frames, 2);
}

// A picture from a damaged file (run-length data cut short): the error
// callback sees a success that tells the damage, and the picture is written
// unless the host answers otherwise; the run's outcome tells it too.
TEST_F(ConvertTest, PicturesFromDamagedFilesReachTheErrorCallback) {
  const std::string good = dir_ / "good.tga";
  Qimg img = test::PatternImg(16, 16, 24);
  ProtectedKeep([&] { ImgSave(good, &img, UNDEF); });  // run-length encoded
  ASSERT_TRUE(ErrNone());
  ImgFree(&img);
  const std::string cut = dir_ / "cut.tga";
  const std::string whole = test::ReadFile(good);
  test::WriteFile(cut, whole.substr(0, whole.size() / 2));
  for (const int32_t answer : {ZELO_ANSWER_CONTINUE, ZELO_ANSWER_SKIP}) {
    VideoFiles({good, cut, cut});
    int calls = 0;
    host_.error = [&](ZeloRec*, const char* name, int32_t* a) {
      ++calls;
      EXPECT_EQ(name, cut);
      EXPECT_EQ(*a, ZELO_ANSWER_CONTINUE);  // the default for a damaged file
      ErrorInfo info;
      ZeloGetLastError(&info);
      EXPECT_EQ(info.Result, RES_OK);
      EXPECT_EQ(info.Category, ERR_IMG);
      EXPECT_EQ(info.Code, 3);
      char text[1200];
      ZeloMakeErrorStr(&info, text);
      EXPECT_STREQ(text, "Cannot decompress image data.");
      *a = answer;
    };
    ZeloAssignError(rec_, ErrorCB);
    const std::string out = dir_ / "out.jex";
    ZeloSetOutputFile(rec_, out.c_str(), nullptr);
    EXPECT_EQ(ZeloConvert(rec_), RES_OK);
    EXPECT_EQ(calls, 2);  // once for each block of the file
    ErrorInfo info;
    ZeloGetLastError(&info);
    EXPECT_EQ(info.Result, RES_OK);
    EXPECT_EQ(info.Category, ERR_IMG);
    EXPECT_EQ(info.Code, 3);
    EXPECT_EQ(Info(out).frames, answer == ZELO_ANSWER_CONTINUE ? 3 : 1);
  }
  // An intact file leaves no pair behind.
  VideoFiles({good});
  host_.error = [&](ZeloRec*, const char*, int32_t*) { ADD_FAILURE() << "error callback for an intact file"; };
  ZeloSetOutputFile(rec_, (dir_ / "intact.jex").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  ErrorInfo info;
  ZeloGetLastError(&info);
  EXPECT_EQ(info.Category, 0);
  EXPECT_EQ(info.Code, 0);
}

// Movies and sound cut short are read as far as they go. Without the host's
// switch nothing more is said (the conversion and the description stay as
// they were); with it the description, and the run once per source block,
// report a success whose text tells what is missing, and the host's answer
// decides.
TEST_F(ConvertTest, MoviesAndSoundCutShortWarnOnceTheHostAsks) {
  std::vector<std::string> pictures;
  for (int i = 0; i < 10; ++i) pictures.push_back(Picture("p" + std::to_string(i) + ".bmp", 32, 24));
  VideoFiles(pictures);
  const std::string whole = dir_ / "whole.avi";
  ZeloSetOutputFile(rec_, whole.c_str(), nullptr);
  ZeloSetFrameRate(rec_, 10, ZELO_TRUE);
  ASSERT_EQ(ZeloConvert(rec_), RES_OK);
  const std::string bytes = test::ReadFile(whole);
  const std::string cutAvi = dir_ / "cut.avi";
  // Cut in the middle of the movie data (the headers take room of their own).
  const size_t movi = bytes.find("movi");
  ASSERT_NE(movi, std::string::npos);
  test::WriteFile(cutAvi, bytes.substr(0, movi + (bytes.size() - movi) / 2));
  std::string pcm(8000 * 2, '\0');  // one second of 8 kHz mono silence
  const std::string fmt = std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
  const std::string wav = test::MakeWav(fmt, pcm);
  const std::string cutWav = dir_ / "cut.wav";
  test::WriteFile(cutWav, wav.substr(0, 44 + 8000));  // half the samples

  const int32_t found = Info(cutAvi).frames;
  ASSERT_GT(found, 0);
  ASSERT_LT(found, 10);
  const std::string aviText = "data end early at frame " + std::to_string(found) + " of 10";
  const std::string wavText = "data end early at 0.50 s of 1.00 s";

  // Runs the cut movie as pictures and the cut sound as sound into a JEX
  // file; the error callback's calls, the texts it saw.
  struct Outcome {
    int32_t result;
    std::vector<std::string> texts;
    std::vector<int32_t> presets;
  };
  ZeloSetAudioFormat(rec_, 8000, 1, 16);
  auto run = [&](const std::string& out, int32_t answer) {
    Outcome o{};
    VideoFiles({cutAvi});
    host_.audio = [&](ZeloRec* r, int32_t block) {
      if (block == 0) ZeloSrcSetFile(r, cutWav.c_str());
    };
    ZeloAssignAudioSource(rec_, AudioCB);
    host_.error = [&](ZeloRec*, const char*, int32_t* a) {
      ErrorInfo info;
      ZeloGetLastError(&info);
      EXPECT_EQ(info.Result, RES_OK);
      EXPECT_EQ(info.Category, ERR_TEXT);
      EXPECT_EQ(info.Code, MAX_CODE);
      char text[1200];
      ZeloMakeErrorStr(&info, text);
      o.texts.push_back(text);
      o.presets.push_back(*a);
      *a = answer;
    };
    ZeloAssignError(rec_, ErrorCB);
    ZeloSetOutputFile(rec_, out.c_str(), out.c_str());
    o.result = ZeloConvert(rec_);
    return o;
  };

  // Off: as before, nothing reaches the host.
  Outcome off = run(dir_ / "off.jex", ZELO_ANSWER_CONTINUE);
  EXPECT_EQ(off.result, RES_OK);
  EXPECT_TRUE(off.texts.empty());
  EXPECT_EQ(Info(dir_ / "off.jex").frames, found);
  ErrorInfo info;
  Info(cutAvi);
  ZeloGetLastError(&info);
  EXPECT_EQ(info.Category, 0);

  EXPECT_EQ(ZeloEnableDamageWarnings(), ZELO_TRUE);
  for (const auto& [file, text] : {std::pair{cutAvi, aviText}, std::pair{cutWav, wavText}}) {
    Info(file);
    ZeloGetLastError(&info);
    EXPECT_EQ(info.Result, RES_OK) << file;
    EXPECT_EQ(info.Category, ERR_TEXT) << file;
    char message[1200];
    ZeloMakeErrorStr(&info, message);
    EXPECT_EQ(message, text);
  }
  // An intact file says nothing.
  Info(whole);
  ZeloGetLastError(&info);
  EXPECT_EQ(info.Category, 0);

  // On: once for the pictures' block, once for the sound's; going on keeps
  // what the files hold.
  Outcome on = run(dir_ / "on.jex", ZELO_ANSWER_CONTINUE);
  EXPECT_EQ(on.result, RES_OK);
  EXPECT_EQ(on.texts, (std::vector<std::string>{aviText, wavText}));
  EXPECT_EQ(on.presets, (std::vector<int32_t>{ZELO_ANSWER_CONTINUE, ZELO_ANSWER_CONTINUE}));
  const ZeloFileInfo fi = Info(dir_ / "on.jex");
  EXPECT_EQ(fi.frames, found);
  EXPECT_EQ(fi.sampleFrames, 4000);

  // Stopping at the damage writes nothing.
  Outcome stopped = run(dir_ / "stopped.jex", ZELO_ANSWER_STOP);
  EXPECT_EQ(stopped.texts.size(), 1u);
  EXPECT_FALSE(FileExists(dir_ / "stopped.jex"));
}

// Runs of equal pictures in a movie the library wrote: how many times each
// picture in turn is shown (pictures compared by their first pixel).
std::vector<int32_t> PictureRuns(const std::string& movie) {
  std::vector<int32_t> runs;
  QUniInfo info;
  if (!UniInfo(movie, &info, 1, false)) return runs;
  QUni uni;
  UniOpen(&uni, &info);
  Qimg img{};
  uint32_t last = 0xFFFFFFFF;
  for (int32_t i = 1; i <= info.media.frames; ++i) {
    UniImgLoad(&uni, &img, i, 0);
    const uint8_t* p = ImgPixels(&img);
    const uint32_t pixel = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (pixel != last) runs.push_back(0);
    runs.back()++;
    last = pixel;
  }
  ImgFree(&img);
  UniClose(&uni);
  return runs;
}

// An animated GIF whose frames stand for different times keeps each on
// screen for its own time: the output's frame at time t shows the frame the
// GIF shows at t. Delays below 2/100 s stand for 10 (as browsers show
// them). A GIF of one delay keeps the even spacing of its frame rate.
TEST_F(ConvertTest, GifFramesStandForTheirOwnDelays) {
  struct Case {
    std::vector<int> delays;  // 1/100 s
    double rate;
    std::vector<int32_t> runs;
  } cases[] = {
      {{200, 20, 20, 50, 7, 13}, 25, {50, 5, 5, 13, 2, 3}},
      {{200, 20, 20, 50, 7, 13}, 30, {60, 6, 6, 15, 3, 3}},
      {{200, 20, 20, 50, 7, 13}, 12, {24, 3, 2, 6, 1, 2}},
      {{30, 0, 1, 30}, 10, {3, 1, 1, 3}},          // 0 and 1 stand for 10
      {{10, 10, 10, 10}, 25, {2, 3, 2, 3}},        // one delay: the frame rate's spacing
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<test::GifFrame> frames;
    for (size_t i = 0; i < c.delays.size(); ++i) {
      test::GifFrame f = test::FullFrame(8, 8, [i](int, int) { return int(i) + 1; });
      f.delay = c.delays[i];
      frames.push_back(f);
    }
    const std::string gif = dir_ / ("anim" + std::to_string(n) + ".gif");
    test::WriteFile(gif, test::GifFile(8, 8, frames, 4));
    const std::string out = dir_ / ("anim" + std::to_string(n++) + ".jex");
    VideoFiles({gif});
    ZeloSetFrameRate(rec_, c.rate, ZELO_TRUE);
    ZeloSetOutputFile(rec_, out.c_str(), nullptr);
    ASSERT_EQ(ZeloConvert(rec_), RES_OK);
    EXPECT_EQ(PictureRuns(out), c.runs) << "delays " << testing::PrintToString(c.delays) << " at " << c.rate;
  }
  // The times a host can read.
  const std::string gif = dir_ / "anim0.gif";
  double times[8] = {};
  EXPECT_EQ(ZeloGetFrameTimes(gif.c_str(), times, 8), 6);
  EXPECT_DOUBLE_EQ(times[0], 2.0);
  EXPECT_DOUBLE_EQ(times[4], 0.07);
  EXPECT_EQ(ZeloGetFrameTimes((dir_ / "anim4.gif").c_str(), times, 8), 0);
  // A rate the host gives the source replaces the frames' own times.
  VideoFiles({gif});
  host_.video = [&](ZeloRec* r, int32_t block) {
    if (block > 0) return;
    ZeloSrcSetFile(r, gif.c_str());
    ZeloSrcSetFrameRate(r, 25);
  };
  ZeloSetFrameRate(rec_, 25, ZELO_TRUE);
  ZeloSetOutputFile(rec_, (dir_ / "given.jex").c_str(), nullptr);
  ASSERT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(PictureRuns(dir_ / "given.jex"), (std::vector<int32_t>{1, 1, 1, 1, 1, 1}));
  GIFFreeFPosBlk_();  // the module's cached scan, kept for the library's life
}

TEST_F(ConvertTest, AbortFromTheFirstProgressCallPreparesNothing) {
  const std::string a = Picture("a.bmp", 8, 8);
  VideoFiles({a});
  std::vector<int32_t> states;
  host_.progress = [&](ZeloRec* r, int32_t state, int32_t, int32_t) {
    states.push_back(state);
    if (states.size() == 1) {
      EXPECT_EQ(ZeloAbort(r), RES_OK);
    }
  };
  ZeloAssignProgress(rec_, ProgressCB);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_ABORTED);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  EXPECT_FALSE(FileExists(out));
  ErrorInfo info;
  ZeloGetLastError(&info);
  EXPECT_EQ(info.Result, RES_ABORTED);
}

TEST_F(ConvertTest, UnknownOutputIsResultOneWithoutTheEngine) {
  int sources = 0;
  host_.video = [&](ZeloRec*, int32_t) { ++sources; };
  ZeloAssignVideoSource(rec_, VideoCB);
  std::vector<int32_t> states;
  host_.progress = [&](ZeloRec* r, int32_t state, int32_t, int32_t) {
    states.push_back(state);
    ZeloSetBpp(r, 8);  // an export inside the last call must not change the outcome
  };
  ZeloAssignProgress(rec_, ProgressCB);
  ZeloSetOutputFile(rec_, (dir_ / "out.zzz").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_BAD_OUTPUT);
  EXPECT_EQ(sources, 0);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));
  ErrorInfo info;
  ZeloGetLastError(&info);
  EXPECT_EQ(info.Result, RES_BAD_OUTPUT);
  // A sound output no format claims, without a video format, is refused too;
  // with a video format it is dropped.
  ZeloSetOutputFile(rec_, "", (dir_ / "out.zzz").c_str());
  EXPECT_EQ(ZeloConvert(rec_), RES_BAD_OUTPUT);
  ZeloSetOutputFile(rec_, (dir_ / "out.jex").c_str(), (dir_ / "out.zzz").c_str());
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_TRUE(rec_->AudioFile.Empty());
}

TEST_F(ConvertTest, PreparationRoundsSizesAndRates) {
  ZeloSetResolution(rec_, 321, 240);
  ZeloForceCompatibility(rec_, ZELO_TRUE);
  ZeloSetOutputFile(rec_, (dir_ / "out.jex").c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(rec_->Width, 336);
  EXPECT_EQ(rec_->Height, 240);
  // MPEG output takes the first standard rate at or above the one asked for,
  // and MPEG audio the nearest rate it allows.
  const struct {
    double asked, taken;
  } rates[] = {{24.5, 25}, {15, 24000.0 / 1001}, {30, 30}, {100, 60}};
  for (const auto& r : rates) {
    ZeloSetFrameRate(rec_, r.asked, ZELO_TRUE);
    ZeloSetOutputFile(rec_, (dir_ / "out.mpg").c_str(), nullptr);
    ZeloConvert(rec_);
    EXPECT_DOUBLE_EQ(rec_->FrameRate, r.taken) << r.asked;
  }
  ZeloSetAudioFormat(rec_, 22050, 1, 8);
  ZeloSetOutputFile(rec_, "", (dir_ / "out.mp2").c_str());
  ZeloConvert(rec_);
  EXPECT_EQ(rec_->AudioFmt.samplesPerSec, 32000u);
  EXPECT_EQ(rec_->AudioFmt.channels, 1);
  EXPECT_EQ(rec_->AudioFmt.bitsPerSample, 16);
}

// With compatibility forced the depth becomes the one the compressor takes.
TEST_F(ConvertTest, ForcedCompatibilityTakesTheCompressorsDepth) {
  ZeloForceCompatibility(rec_, ZELO_TRUE);
  ZeloSetOutputFile(rec_, (dir_ / "out.avi").c_str(), nullptr);
  ZeloSetCodec(rec_, 6, static_cast<int32_t>(MakeFourCC("MJPG")));
  ZeloSetBpp(rec_, 16);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(rec_->CodecSettings.avi.fourcc, MakeFourCC("MJPG"));
  EXPECT_EQ(rec_->Bpp, 24);
}

// With the switch on, a JPEG much larger than the output size decodes
// reduced in the inverse DCT and is averaged to the size: as close to the
// whole picture shrunk by ImageMagick as the whole decode and resampling
// (within 1 dB), at the output size for the host's function too; a JPEG
// not that much larger, and every run without the switch, load whole.
TEST_F(ConvertTest, ShrinkOnLoadDecodesLargeJpegsReducedAsFaithfully) {
  if (!test::HaveImageMagick()) GTEST_SKIP() << "ImageMagick missing";
  const std::string photo = std::string(ZELO_SHARED_CORPUS) + "/../data/photos/coffee.png";
  const std::string jpg = dir_ / "big.jpg";
  test::RunCommand("ffmpeg -nostdin -v error -y -i " + test::Quote(photo) + " -vf scale=2400:1600 -q:v 2 " +
                   test::Quote(jpg));
  if (!FileExists(jpg)) GTEST_SKIP() << "no photograph at " << photo;
  std::vector<std::pair<int32_t, int32_t>> seen;
  host_.videoFunc = [&](ZeloRec*, Qimg* img, int32_t) { seen.emplace_back(img->resX, img->resY); };
  auto convert = [&](const std::string& name, int32_t w, int32_t h) {
    VideoFiles({jpg});
    ZeloAssignVideoFunc(rec_, VideoFuncCB);
    const std::string out = dir_ / name;
    ZeloSetOutputFile(rec_, out.c_str(), nullptr);
    EXPECT_EQ(ZeloSetResolution(rec_, w, h), RES_OK);
    EXPECT_EQ(ZeloConvert(rec_), RES_OK) << name;
    return test::MagickPixels(out);
  };
  const std::string whole = convert("whole.bmp", 400, 264), half = convert("half.bmp", 1200, 800);
  EXPECT_EQ(ZeloEnableShrinkOnLoad(), ZELO_TRUE);
  const std::string reduced = convert("reduced.bmp", 400, 264), halfOn = convert("half-on.bmp", 1200, 800);
  ConEnableShrinkOnLoad(false);  // the switch is process-wide: other tests want it off
  ASSERT_EQ(reduced.size(), size_t(400) * 264 * 3);
  EXPECT_NE(reduced, whole);
  EXPECT_EQ(halfOn, half);  // 1/2 would leave less than 1.5 times the size
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{400, 264}, {1200, 800}, {400, 264}, {1200, 800}}));
  const std::string ref = dir_ / "ref.png";
  ASSERT_TRUE(test::MagickConvert(jpg, "-filter Lanczos -resize 400x264!", ref));
  const std::string want = test::MagickPixels(ref);
  const double before = test::Psnr(whole, want), after = test::Psnr(reduced, want);
  EXPECT_GE(after, before - 1.0) << "whole decode " << before << " dB, reduced " << after << " dB";
  EXPECT_GT(after, 30.0);
}

TEST_F(ConvertTest, OneConversionAtATime) {
  const std::string a = Picture("a.bmp", 8, 8);
  VideoFiles({a});
  int32_t nested = -1;
  host_.progress = [&](ZeloRec*, int32_t state, int32_t, int32_t) {
    if (state == 3 && nested == -1) {  // inside the running conversion
      ZeloRec* other = ZeloAlloc();
      nested = ZeloConvert(other);
      ZeloFree(other);
    }
  };
  ZeloAssignProgress(rec_, ProgressCB);
  const std::string out = dir_ / "out.jex";
  ZeloSetOutputFile(rec_, out.c_str(), nullptr);
  EXPECT_EQ(ZeloConvert(rec_), RES_OK);
  EXPECT_EQ(nested, RES_EXCEPTION);
  EXPECT_EQ(Info(out).frames, 1);
}

TEST_F(ConvertTest, RunTraceAndElapsedTime) {
  const std::string a = Picture("a.bmp", 8, 8);
  VideoFiles({a});
  test::TraceCapture trace;
  SetExportTrace(true);
  ZeloConvert(rec_);
  SetExportTrace(false);
  std::vector<std::string> lines;
  for (const std::string& l : trace.Lines())
    if (!l.empty() && l[0] == '#' && l.find("memory") == std::string::npos &&
        l.find("total") == std::string::npos)
      lines.push_back(l.substr(1));
  const std::string dashes(40, '-');
  const std::vector<std::string> expected = {
      "ZeloConvert: Starting " + dashes,
      "ZeloConvert: Calling ProgressCBF (init)",
      "ZeloConvert: Output prepared",
      "ZeloConvert: Saving to file",
      "ZeloVideoSource: blockNum=0",
      "ZeloSrcSetFile: " + a,
      "ZeloVideoSource: blockNum=1",
      "ZeloConvert: Called ProgressCBF (done)",
      "ZeloConvert: Finished " + dashes,
  };
  EXPECT_EQ(lines, expected);
  EXPECT_GE(ZeloGetElapsedTime(rec_), 0.0);
  EXPECT_DOUBLE_EQ(ZeloGetElapsedTime(rec_), rec_->Elapsed);
  EXPECT_EQ(ZeloGetStatus(rec_), 0);
}

}  // namespace
}  // namespace zelo
