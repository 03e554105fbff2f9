// The media unit as the movie interface drives it: facts, pictures and
// sound of files ffmpeg makes, files written of each kind, and refusals
// that name the file and the reason and leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/ff_media.h"
#include "platform/avi_helpers.h"
#include "sound/sndbasic.h"
#include "support/format_files.h"

namespace zelo::test {
namespace {

// Every test in this fixture needs the ffmpeg command, because ffmpeg makes the media that is
// read; without it the whole test is skipped in SetUp.
class MediaModuleTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // Runs ffmpeg with the given arguments and the quoted output file. -nostdin keeps it from
  // waiting on the terminal and -y lets it overwrite. Returns true only when ffmpeg exits with 0
  // and the file exists.
  bool Make(const std::string& args, const std::string& file) {
    int rc = 0;
    test::Run("ffmpeg -nostdin -v error -y " + args + " " + Quote(file), &rc);
    return rc == 0 && FileExists(file);
  }
};

TEST_F(MediaModuleTest, ReadsPicturesAndSoundAsTheServiceDelivers) {
  const std::string file = Path("a.mp4");
  // At 25 pictures a second, 0.4 seconds give 10 pictures, the count checked below; -shortest ends
  // the file with the shorter stream.
  ASSERT_TRUE(Make("-f lavfi -i testsrc2=s=66x50:r=25:d=0.4 -f lavfi -i sine=r=44100:d=0.4 -ac 2 -c:v libx264 "
                   "-c:a aac -shortest",
                   file));
  QffInfo info;
  ASSERT_EQ(Attempt([&] { MediaInfo(file, &info); }), kNoError);
  EXPECT_EQ(info.media.width, 66);
  EXPECT_EQ(info.media.frames, 10);
  EXPECT_DOUBLE_EQ(info.media.frameRate, 25);
  EXPECT_EQ(info.media.videoName, "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10 (h264)");
  EXPECT_EQ(info.media.pcmFormat.channels, 2);
  EXPECT_EQ(info.media.pcmFormat.bitsPerSample, 16);
  EXPECT_EQ(info.media.audioName, "AAC (Advanced Audio Coding) (aac)");

  QMediaFile mf{};
  ASSERT_EQ(Attempt([&] { MediaOpen(&mf, file); }), kNoError);
  // ffmpeg's own decode of the same file at 66 by 50 is the reference for every picture read.
  const auto want = FfmpegFrames(file, 66, 50);
  ASSERT_EQ(want.size(), 10u);
  Qimg img{};
  // The order 1, 2, 10, 4, 4 reads forward, jumps to the last picture, goes back to 4 and then
  // reads 4 again. It checks both backward seeks and a repeated read.
  for (int n : {1, 2, 10, 4, 4}) {
    ASSERT_EQ(Attempt([&] { MediaImgLoad(&mf, &img, n, 0); }), kNoError) << n;
    ASSERT_EQ(img.bpp, 24);
    // Picture numbers start at 1, so picture n is want[n - 1].
    EXPECT_EQ(0, std::memcmp(img.pixPtr, want[size_t(n - 1)].data(), want[0].size())) << "picture " << n;
  }
  // There are only 10 pictures, so asking for picture 11 must be refused.
  EXPECT_EQ(Attempt([&] { MediaImgLoad(&mf, &img, 11, 0); }).first, ERR_MVI);
  Qsnd snd{};
  // Reads 500 samples from position 1000; the read position then stands at the end of what was
  // read, 1000 + 500 = 1500.
  ASSERT_EQ(Attempt([&] { MediaSndLoad(&mf, &snd, 1000, 0, 500); }), kNoError);
  EXPECT_EQ(snd.samples, 500);
  EXPECT_EQ(mf.sndPos, 1500);
  ImgFree(&img);
  SndFree(snd);
  EXPECT_EQ(Attempt([&] { MediaClose(&mf); }), kNoError);
}

// Whatever cannot be read is refused with the reason and the file's name.
TEST_F(MediaModuleTest, RefusesNamingTheFileAndTheReason) {
  const std::string good = Path("good.mp4");
  ASSERT_TRUE(Make("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264", good));
  const std::string bytes = ReadFile(good);
  const std::string cut = Path("cut.mp4"), text = Path("notes.mkv");
  // The copy keeps everything before the last "moov" and the four bytes in front of it, which hold
  // that box's size. The cut file therefore has no moov box.
  WriteFile(cut, bytes.substr(0, bytes.rfind("moov") - 4));
  WriteFile(text, "a shopping list\n");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {cut, "Cannot open movie file. Moov atom not found (" + cut + ")"},
      {text, "Movie format not supported. Not a movie or sound file (" + text + ")"},
  };
  for (const Case& c : cases) {
    QMediaFile mf{};
    // Opening and asking for facts both refuse with the same error pair. The message text, which
    // holds the reason and the file name, is read back through ErrText.
    EXPECT_EQ(Attempt([&] { MediaOpen(&mf, c.file); }), ErrPair(ERR_TEXT, MAX_CODE));
    EXPECT_EQ(ErrText(ERR_TEXT, MAX_CODE), c.message);
    QffInfo info;
    EXPECT_EQ(Attempt([&] { MediaInfo(c.file, &info); }), ErrPair(ERR_TEXT, MAX_CODE));
  }
}

// Each kind of file written through the unit: ffprobe names what it holds;
// a file that cannot be made is refused naming it, and nothing is left.
TEST_F(MediaModuleTest, WritesEachKind) {
  struct Case {
    MediaKind kind;
    const char* file;
    const char* codec;
    const char* probed;  // ffprobe's codec names of the streams
  };
  const Case cases[] = {
      {MediaKind::kMp4, "w.mp4", "", "h264\naac\n"},
      {MediaKind::kWebm, "w.webm", "", "vp9\nopus\n"},
      {MediaKind::kMatroska, "w.mkv", "", "ffv1\nflac\n"},
      {MediaKind::kMatroska, "x.mkv", "libx264", "h264\nflac\n"},
      {MediaKind::kMp3, "w.mp3", "", "mp3\n"},
      {MediaKind::kFlac, "w.flac", "", "flac\n"},
      {MediaKind::kGif, "w.gif", "", "gif\n"},
  };
  // The test picture is 33 by 21 pixels, both odd, and every byte is 90.
  Qimg pic = ImgFromRgb(33, 21, std::string(33 * 21 * 3, char(90)));
  Qsnd snd{};
  // 4410 frames of 2 channels at 16 bits take 4410 * 4 = 17640 bytes, a tenth of a second at 44100
  // Hz; the sound is silence.
  _sndalloc_(snd, 4410 * 4, 1, "test.snd");
  WaveFormatPCM(snd.format, 44100, 2, 16);
  snd.samples = 4410;
  std::memset(snd.SndData, 0, 4410 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The codec choice is set before each file is created; an empty string gives the kind's own
    // codec. Only x.mkv asks for libx264, which turns its picture stream from ffv1 into h264.
    MediaSetCodec(c.codec);
    const std::string file = Path(c.file);
    QMediaFile mf{};
    ASSERT_EQ(Attempt([&] { MediaCreate(&mf, file, 10, c.kind); }), kNoError);
    for (int n = 0; n < 5; ++n) {
      ASSERT_EQ(Attempt([&] { MediaImgSave(&mf, &pic); }), kNoError);
      ASSERT_EQ(Attempt([&] { MediaSndSave(&mf, &snd); }), kNoError);
    }
    ASSERT_EQ(Attempt([&] { MediaClose(&mf); }), kNoError);
    // ffprobe prints one codec name per stream, one per line. The mp3 and flac files show only the
    // sound stream, although pictures were saved to them too.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Quote(file)), c.probed);
  }
  // The codec choice is cleared so it does not carry into the rest of the test.
  MediaSetCodec("");
  const std::string nowhere = Path("missing-folder/w.mp4");
  QMediaFile mf{};
  // Creating in a folder that does not exist succeeds. The refusal comes while saving pictures or
  // closing, which is why both are inside one Attempt.
  ASSERT_EQ(Attempt([&] { MediaCreate(&mf, nowhere, 10, MediaKind::kMp4); }), kNoError);
  const ErrPair e = Attempt([&] {
    for (int n = 0; n < 3; ++n) MediaImgSave(&mf, &pic);
    MediaClose(&mf);
  });
  EXPECT_EQ(e, ErrPair(ERR_TEXT, MAX_CODE));
  EXPECT_EQ(ErrText(ERR_TEXT, MAX_CODE),
            "Cannot create movie file. Cannot create the file (No such file or directory) (" + nowhere + ")");
  // If a writer is still held after the failure, it is closed again and the result is ignored, so
  // that nothing stays open.
  if (mf.writer != nullptr) Attempt([&] { MediaClose(&mf); });
  EXPECT_FALSE(FileExists(nowhere));
  ImgFree(&pic);
  SndFree(snd);
}

}  // namespace
}  // namespace zelo::test
