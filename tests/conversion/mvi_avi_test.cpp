// AVI through the movie handle: create, information entry, pictures and
// sound, then open, load and the handle's views of the module's values.
#include <gtest/gtest.h>

#include <cstring>

#include "conversion/uni.h"
#include "formats/avicodecs.h"
#include "formats/ff_avi.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "sound/sndbasic.h"
#include "support/image_helpers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zelo {
namespace {

TEST(MviAvi, WrittenAndReadThroughTheMovieHandle) {
  // Keep the process's current video compressor so it can be restored at the end, then write this
  // movie with the record for the "DIB " code.
  QAviCodec saved{}, dib{};
  AviGetVC(&saved);
  AviCodecRecord(&dib, MakeFourCC("DIB "));
  AviUseVC(&dib);
  ErrClear();
  // Baselines for tracked memory blocks, open files and open AVIs; the checks at the end compare
  // against them to show the test leaves nothing behind.
  const int32_t mem = MemCount(), files = FCount(), open = AviOpenCount();
  test::TempDir dir;
  const std::string name = dir / "movie.avi";
  std::vector<Qimg> pictures;
  for (int n = 0; n < 3; ++n) pictures.push_back(test::PatternImg(16, 8, 8));
  // The first byte of each picture is set to its index, so the three pictures differ and each load
  // can be matched to the right one.
  for (int n = 0; n < 3; ++n) ImgPixels(&pictures[size_t(n)])[0] = uint8_t(n);
  Qsnd snd{};
  // 8000 Hz, mono, 16 bits: 800 samples take 800 * 2 = 1600 bytes, which the loop fills with i * 3
  // truncated to a byte.
  WaveFormatPCM(snd.format, 8000, 1, 16);
  _sndalloc_(snd, 800 * 2, 1, "test.snd");
  for (int i = 0; i < 1600; ++i) snd.SndData[i] = uint8_t(i * 3);
  snd.samples = 800;

  Qmvi mvi{};
  ProtectedKeep([&] {
    MviCreate(&mvi, name, 10, 1, 3);
    EXPECT_EQ(mvi.id, FF_AVI);
    EXPECT_EQ(MviWriting(mvi), kTrue);
    MviSetAviCustomInfo(&mvi, "INAM", "through the handle");
    for (Qimg& p : pictures) MviImgSave(&mvi, &p);
    MviSndSave(&mvi, &snd);
    // After three pictures and one sound block of 800 samples, the handle reports frame 3 and
    // sound position 800.
    EXPECT_EQ(MviCurFrame(mvi), 3);
    EXPECT_EQ(MviSndPos(mvi), 800);
    MviClose(&mvi);
  });
  ASSERT_TRUE(ErrNone()) << ErrCategory() << "," << ErrCode();
  // Closing clears the AVI pointer in the record, so the same Qmvi can be opened again below.
  EXPECT_EQ(mvi.mf.AVI, nullptr);

  ProtectedKeep([&] {
    MviOpen(&mvi, name, UNDEF);
    EXPECT_EQ(mvi.id, FF_AVI);
    EXPECT_EQ(MviFrameCount(mvi), 3);
    EXPECT_EQ(MviWriting(mvi), kFalse);
    Qimg img{};
    for (int32_t f = 1; f <= 3; ++f) {
      // Frame numbers start at 1 here.
      MviImgLoad(&mvi, &img, f, 2);
      EXPECT_EQ(test::Bytes(img), test::Bytes(pictures[size_t(f - 1)])) << f;
      EXPECT_EQ(MviCurFrame(mvi), f);
      EXPECT_EQ(MviPalChanged(mvi), f == 2 ? kTrue : kFalse);
    }
    ImgFree(&img);
    Qsnd got{};
    // Reads 500 samples from the start; at 2 bytes a sample that is the first 1000 bytes of what
    // was saved.
    MviSndLoad(&mvi, &got, 0, 1, 500);
    EXPECT_EQ(got.samples, 500);
    EXPECT_EQ(std::memcmp(got.SndData, snd.SndData, 1000), 0);
    EXPECT_EQ(MviSndPos(mvi), 500);
    SndFree(got);
  });
  ASSERT_TRUE(ErrNone());
  // A failing load of its own: the frame of the open keeps the handle's record.
  ProtectedKeep([&] {
    Qimg img{};
    // Frame 4 is past the three frames written, so this load fails with ERR_MVI, code 7, while the
    // handle stays open; the close below is therefore still needed and must succeed.
    MviImgLoad(&mvi, &img, 4, 2);
  });
  EXPECT_EQ(ErrCategory(), ERR_MVI);
  EXPECT_EQ(ErrCode(), 7);
  ErrClear();
  ProtectedKeep([&] { MviClose(&mvi); });
  EXPECT_TRUE(ErrNone());

  // Optional outside check: when ffprobe is installed, the INAM entry written through the handle
  // must show up as the file's title tag.
  if (test::HaveTool("ffprobe")) {
    const std::string tags = test::RunCommand("ffprobe -v error -show_entries format_tags=title -of csv=p=0 '" +
                                              name + "'");
    EXPECT_EQ(tags, "through the handle\n");
  }
  for (Qimg& p : pictures) ImgFree(&p);
  SndFree(snd);
  AviUseVC(&saved);
  // Nothing of the test is left; process-wide compressor state that an
  // earlier test of this process prepared may have been released meanwhile.
  std::string left;
  // Names the tags of blocks beyond the starting count, for the failure message only.
  for (int32_t i = mem; i < MemCount(); ++i) left += MemEntry(i).tag + " ";
  EXPECT_LE(MemCount(), mem) << left;
  EXPECT_EQ(FCount(), files);
  EXPECT_EQ(AviOpenCount(), open);
}

// A file that starts like a RIFF AVI but holds only text must fail to open with ERR_AVIFILE and
// leave the record empty, with no memory, file or AVI left open.
TEST(MviAvi, FailedOpenLeavesAClosedHandle) {
  test::TempDir dir;
  const std::string name = dir / "bad.avi";
  test::WriteFile(name, "RIFF\x04\x00\x00\x00" "AVI junk junk junk");
  const int32_t mem = MemCount(), files = FCount(), open = AviOpenCount();
  Qmvi mvi{};
  ProtectedKeep([&] { MviOpen(&mvi, name, UNDEF); });
  EXPECT_EQ(ErrCategory(), ERR_AVIFILE);
  ErrClear();
  EXPECT_EQ(mvi.id, 0);
  EXPECT_EQ(mvi.mf.AVI, nullptr);
  EXPECT_EQ(MemCount(), mem);
  EXPECT_EQ(FCount(), files);
  EXPECT_EQ(AviOpenCount(), open);
}

}  // namespace
}  // namespace zelo
