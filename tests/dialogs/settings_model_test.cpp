// The output settings dialog's rules, driven through its model: sizes read
// back from the edits, the depth list per format, Revert and Cancel, the
// frame bar over the host's list and the preview of the output size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zelorec.h"
#include "dialogs/dlgdata.h"
#include "dialogs/ffdlg.h"
#include "dialogs/settings_model.h"
#include "formats/ffbasic.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// A binary PPM of w x h, every pixel the given colour.
std::string WritePpm(const std::string& path, int w, int h, unsigned char r, unsigned char g,
                     unsigned char b) {
  // The header is "P6", the width and height, and the maximum 255, each ended by a newline; raw
  // pixel bytes follow, three per pixel, so an 8 x 6 picture has 144 bytes after the header.
  std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h; ++i) bytes += {char(r), char(g), char(b)};
  test::WriteFile(path, bytes);
  return path;
}

// Counts the tracked memory entries whose tag contains the given text anywhere. A shared prefix
// such as "wSettings." counts every block tagged with it, and a full tag counts just its own
// blocks.
int32_t Blocks(const char* tag) {
  int32_t n = 0;
  for (int32_t i = 0; i < MemCount(); ++i)
    if (MemEntry(i).tag.find(tag) != std::string::npos) ++n;
  return n;
}

// Each test gets a freshly allocated record and a temporary directory for its pictures. The error
// state is cleared before and after, so an error left by one test is not read by the next.
class SettingsModel : public testing::Test {
 protected:
  void SetUp() override {
    rec = ZeloAlloc();
    ASSERT_NE(rec, nullptr);
    ErrClear();
  }
  void TearDown() override {
    ZeloFree(rec);
    ErrClear();
  }
  ZeloRec* rec = nullptr;
  test::TempDir dir;
};

TEST_F(SettingsModel, SizesFromTheEditsAreClampedAndClearAutoRes) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  rec->AutoRes = kTrue;
  struct Case {
    const char* typed;
    int32_t width;
  };
  // Expected results: a minus sign is dropped (-320 gives 320), 2 is raised to 4 and 5000 lowered
  // to 4096, and text that is no number or an empty edit keeps the 320 already there. Spaces
  // around a number are ignored, and -2147483648, whose magnitude does not fit in int32_t, ends at
  // the upper bound 4096.
  for (const Case& c : {Case{"-320", 320}, Case{"2", 4}, Case{"5000", 4096}, Case{"abc", 320},
                        Case{"", 320}, Case{"-2147483648", 4096}, Case{" 641 ", 641}}) {
    TfrmSetModel m(rec, {}, true);
    m.InitControls();
    m.WriteControls();
    EXPECT_EQ(m.edResX, "320");
    m.edResX = c.typed;
    // EvResChanged reads the edit into the model's copy dataP and writes the value it settled on
    // back into the edit, which the next check compares; typing a size also turns AutoRes off.
    m.EvResChanged();
    EXPECT_EQ(m.dataP->Width, c.width) << c.typed;
    EXPECT_EQ(m.edResX, std::to_string(c.width)) << "the edit shows what will be used";
    EXPECT_EQ(m.dataP->AutoRes, kFalse);
    EXPECT_EQ(rec->Width, 320) << "the caller's record waits for OK";
  }
}

TEST_F(SettingsModel, DepthListPerFormat) {
  struct Case {
    const char* file;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"out.avi", {"24-bit  (16M colors)", "15-bit  (32k colors)", "8-bit  (256 colors)"}},
      {"out.jex", {"24-bit  (16M colors)", "16-bit  (65k colors)", "8-bit  (256 colors)"}},
      {"out.jpg", {"24-bit  (16M colors)"}},
      {"out.flc", {"8-bit  (256 colors)"}},
      {"out.wav", {}},
  };
  for (const Case& c : cases) {
    ZeloSetOutputFile(rec, c.file, nullptr);
    rec->Bpp = 24;
    TfrmSetModel m(rec, {}, true);
    m.InitControls();
    m.WriteControls();
    EXPECT_EQ(m.lstBPP, c.rows) << c.file;
    if (c.rows.empty()) {
      EXPECT_EQ(m.lstBPPIndex, -1);
      EXPECT_FALSE(m.chkDitherEnabled) << "an empty list counts as 24 bits";
    }
    if (c.rows.size() == 1) {
      EXPECT_EQ(m.chkDitherEnabled, c.rows[0][0] == '8') << c.file;
    }
  }
}

// 32 bits is not in the AVI list, so the first row, 24 bits, is selected and dithering is
// disabled, while the box keeps the record's tick.
TEST_F(SettingsModel, ADepthNotListedShowsTheFirstAndOkStoresIt) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  rec->Bpp = 32;
  rec->Dither = kTrue;
  {
    TfrmSetModel m(rec, {}, true);
    m.InitControls();
    m.WriteControls();
    EXPECT_EQ(m.lstBPPIndex, 0);
    EXPECT_FALSE(m.chkDitherEnabled);
    EXPECT_TRUE(m.chkDither);
    // Choosing 8 bits enables dithering.
    m.lstBPPChange(2);
    EXPECT_EQ(m.dataP->Bpp, 8);
    EXPECT_TRUE(m.chkDitherEnabled);
    m.lstBPPChange(0);
    m.chkDither = false;
    // Confirm copies the model's values into rec, so rec ends with the row's 24 bits rather than
    // the 32 it started with, and with the unticked box.
    m.Confirm(rec);
  }
  EXPECT_EQ(rec->Bpp, 24);
  EXPECT_EQ(rec->Dither, kFalse);
}

TEST_F(SettingsModel, CancelLeavesTheRecordByteForByteAndReleasesTheCopies) {
  ZeloSetOutputFile(rec, "out.tga", nullptr);
  rec->ForceCompat = kTrue;
  ZeloSetResolution(rec, 321, 240);
  // A snapshot of every byte of the record, padding included, compared once the model is gone.
  std::vector<unsigned char> before(sizeof(ZeloRec));
  std::memcpy(before.data(), static_cast<const void*>(rec), sizeof(ZeloRec));
  {
    TfrmSetModel m(rec, {WritePpm(dir / "a.ppm", 8, 6, 255, 0, 0)}, true);
    EXPECT_EQ(Blocks("wSettings.DlgSettings.frmSet.dataP"), 1);
    EXPECT_EQ(Blocks("wSettings.DlgSettings.frmSet.backupP"), 1);
    m.InitControls();
    m.WriteControls();
    m.edResX = "999";
    m.edResY = "17";
    m.EvResChanged();
    m.lstBPPChange(2);
    m.chkDither = true;
    // no Confirm: the person pressed Cancel
  }
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(rec), sizeof(ZeloRec)), 0);
  EXPECT_EQ(Blocks("wSettings."), 0);
}

TEST_F(SettingsModel, ForceCompatRoundsAndRevertKeepsTheRounding) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  ZeloSetResolution(rec, 321, 240);
  rec->ForceCompat = kTrue;
  TfrmSetModel m(rec, {}, true);
  m.InitControls();
  m.WriteControls();
  // ForceCompat widens 321 to 336, the next multiple of 16 (21 x 16), while 240 already is one (15
  // x 16).
  EXPECT_EQ(m.edResX, "336");
  EXPECT_EQ(m.edResY, "240");
  m.edResX = "100";
  m.EvResChanged();
  m.lstBPPChange(2);
  EXPECT_EQ(m.dataP->Width, 100);
  // Revert returns to the values the dialog opened with: the rounded 336 and the 24-bit first row,
  // not the record's 321.
  m.EvUndoChanges();
  EXPECT_EQ(m.edResX, "336");
  EXPECT_EQ(m.dataP->Width, 336);
  EXPECT_EQ(m.dataP->Bpp, 24);
  EXPECT_EQ(m.lstBPPIndex, 0);
  m.Confirm(rec);
  EXPECT_EQ(rec->Width, 336);
}

TEST_F(SettingsModel, EmptyListLeavesBarTextsAndPreviewBlank) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  TfrmSetModel m(rec, {}, false);
  m.InitControls();
  m.WriteControls();
  EXPECT_FALSE(m.barEnabled);
  EXPECT_EQ(m.barMin, 0);
  EXPECT_EQ(m.barMax, 0);
  EXPECT_TRUE(m.edFrame.empty());
  EXPECT_TRUE(m.edFilename.empty());
  EXPECT_EQ(m.loads, 0);
  EXPECT_EQ(m.preview.shown.pixPtr, nullptr);
  EXPECT_FALSE(m.groupsEnabled) << "the edit switch was off";
  EXPECT_TRUE(ErrNone());
}

TEST_F(SettingsModel, FileNamesFollowTheDirection) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  rec->Direction = 0;
  TfrmSetModel m(rec, {"a", "b", "c"}, true);
  m.InitControls();
  // With Direction 0 the list is read backwards, so position p shows entry n - 1 - p. With three
  // entries, position 0 shows "c" and position 2 shows "a"; positions outside 0..2 give an empty
  // name.
  m.ShowCurPos(0);
  EXPECT_EQ(m.edFrame, "1 / 3");
  EXPECT_EQ(m.edFilename, "c");
  EXPECT_EQ(m.GetFileName(2), "a");
  EXPECT_EQ(m.GetFileName(3), "");
  EXPECT_EQ(m.GetFileName(-1), "");
  // The direction is read from dataP, so changing it there takes effect without Confirm; with
  // Direction 1, position 2 is entry 2.
  m.dataP->Direction = 1;
  m.ShowCurPos(2);
  EXPECT_EQ(m.edFrame, "3 / 3");
  EXPECT_EQ(m.edFilename, "c");
}

TEST_F(SettingsModel, TheBarLoadsOnePictureOnReleaseAndTheFailedOneKeepsThePreview) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  rec->Direction = 1;
  ZeloSetResolution(rec, 64, 48);
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(WritePpm(dir / ("f" + std::to_string(i) + ".ppm"), 16, 12, uint8_t(40 * i), 0, 255));
  files.push_back(dir / "missing.ppm");
  // LastPosition is shared by all models; resetting it first keeps a position left by an earlier
  // test from changing where this model opens.
  TfrmSetModel::LastPosition() = -1;
  TfrmSetModel m(rec, files, true);
  m.InitControls();
  m.WriteControls();
  EXPECT_TRUE(m.barEnabled);
  EXPECT_EQ(m.barMax, 6);
  EXPECT_EQ(m.loads, 1) << "opening loads the picture at position 0";
  EXPECT_EQ(m.edFrame, "1 / 7");
  // A drag from 0 to 5: the texts follow, nothing loads until the release.
  for (int p = 1; p <= 5; ++p) m.barFrameChange(p, false);
  EXPECT_EQ(m.loads, 1);
  EXPECT_EQ(m.edFrame, "6 / 7");
  EXPECT_EQ(m.edFilename, files[5]);
  m.barFrameChange(5, true);
  EXPECT_EQ(m.loads, 2);
  m.barFrameChange(5, true);
  EXPECT_EQ(m.loads, 2) << "a release at the same position loads nothing";
  // The preview shows the picture of position 5 (blue 255, red 200) at the
  // output's 4:3 fitted into the 320 x 240 area.
  ASSERT_NE(m.preview.shown.pixPtr, nullptr);
  EXPECT_EQ(m.preview.w, 64);
  EXPECT_EQ(m.preview.h, 48);
  const auto* px = static_cast<const uint8_t*>(m.preview.shown.pixPtr);
  // Picture 5 was written with red 200, green 0 and blue 255. Byte 0 holds the blue and byte 2 the
  // red, so the preview stores each pixel as blue, green, red.
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 200);
  // The file that cannot be read leaves the previous picture.
  m.barFrameChange(6, true);
  EXPECT_EQ(m.loads, 2);
  ASSERT_NE(m.preview.shown.pixPtr, nullptr);
  EXPECT_EQ(static_cast<const uint8_t*>(m.preview.shown.pixPtr)[2], 200);
  EXPECT_EQ(m.edFilename, files[6]);
  ErrClear();
}

TEST_F(SettingsModel, PreviewFitsOddOutputSizes) {
  ZeloSetOutputFile(rec, "out.avi", nullptr);
  const std::string pic = WritePpm(dir / "p.ppm", 20, 10, 0, 255, 0);
  struct Case {
    int32_t w, h;
    int32_t pw, ph;  // shown size
  };
  // The output size, not the picture's 20 x 10, decides the shown size. For 321 x 241 the height
  // factor 240 / 241 is the smaller one, giving a width of 321 x 240 / 241 = 319.7, cut to 319.
  // For 4096 x 4 the factor 320 / 4096 makes the height 0.31, raised to 1.
  const Case cases[] = {
      {64, 48, 64, 48},       // fits: shown as it is, centred
      {640, 480, 320, 240},   // 4:3 fills the area
      {321, 241, 319, 240},   // a pixel too big each way: the height decides
      {100, 300, 80, 240},    // tall: the output's proportions, not the source's
      {4096, 4, 320, 1},      // a strip keeps at least one row
      {4, 4096, 1, 240},
  };
  for (const Case& c : cases) {
    ZeloSetResolution(rec, c.w, c.h);
    TfrmSetModel m(rec, {pic}, true);
    m.InitControls();
    m.WriteControls();
    ASSERT_EQ(m.loads, 1);
    EXPECT_EQ(m.preview.w, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(m.preview.h, c.ph) << c.w << "x" << c.h;
    // The picture is centred in the 320 x 240 area, one pixel in from its edge: 64 x 48 sits at x
    // = (320 - 64) / 2 + 1 = 129 and y = (240 - 48) / 2 + 1 = 97.
    EXPECT_EQ(m.preview.x, (320 - c.pw) / 2 + 1) << c.w << "x" << c.h;
    EXPECT_EQ(m.preview.y, (240 - c.ph) / 2 + 1) << c.w << "x" << c.h;
    // The scale is the shown width over the output width, so for 321 x 241 it is 319 / 321 rather
    // than 240 / 241.
    EXPECT_DOUBLE_EQ(m.preview.scale, double(c.pw) / c.w);
    EXPECT_TRUE(ErrNone()) << c.w << "x" << c.h << ": " << ErrText(ErrCategory(), ErrCode());
    ErrClear();
  }
}

TEST_F(SettingsModel, CodecButtonRunsTheFormatDialogAndRenamesTheCodec) {
  ZeloSetOutputFile(rec, "out.tga", nullptr);
  // The chooser runs without a window: the runner builds its model, selects row 1 and presses OK.
  // The old runners are put back right after the click.
  const DialogRunners old = SetDialogRunners(DialogRunners{
      [](QDlgChooseData& d) {
        ChooseModel m(d);
        m.selected = 1;  // Uncompressed
        m.Ok();
        return kTrue;
      },
      nullptr, nullptr, nullptr});
  TfrmSetModel m(rec, {}, true);
  m.InitControls();
  m.WriteControls();
  EXPECT_TRUE(m.btnCodecEnabled);
  const std::string before = m.edCodec;
  m.EvChangeCodec();
  SetDialogRunners(old);
  // Row 1 stores compression 0 in dataP while rec keeps its 1 until Confirm, and the codec text is
  // rebuilt from the new value.
  EXPECT_EQ(m.dataP->CodecSettings.tgaCompression, 0);
  EXPECT_NE(m.edCodec, before);
  EXPECT_EQ(m.edCodec, "Uncompressed, full frames");
  EXPECT_EQ(rec->CodecSettings.tgaCompression, 1);
  // Formats without options have the button disabled.
  ZeloSetOutputFile(rec, "out.bmp", nullptr);
  TfrmSetModel b(rec, {}, true);
  b.InitControls();
  b.WriteControls();
  EXPECT_FALSE(b.btnCodecEnabled);
}

}  // namespace
}  // namespace zelo
