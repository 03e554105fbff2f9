// The dialogs on a real (virtual) X display: each opens through its export,
// is driven by synthetic key and mouse events sent through FLTK as a person
// would use it, and leaves the record changed as that person meant. A
// screenshot of each dialog goes into ZELO_SCREENSHOT_DIR.
#include <gtest/gtest.h>
#include <png.h>

#include "dialogs/forms.h"
#include "platform/ui.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Slider.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/zelorec.h"
#include "formats/avicodecs.h"
#include "formats/ffbasic.h"
#include "platform/vcm.h"
#include "support/temp_dir.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

// --- synthetic events -----------------------------------------------------------

Fl_Window* Win(Fl_Widget* w) { return w->as_window() ? w->as_window() : w->window(); }

// Sets the event position FLTK reads while handling an event. e_x and e_y are relative to the
// window; e_x_root and e_y_root are on the screen, the window's origin plus the same offset.
void MouseAt(Fl_Window* win, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = win->x() + x;
  Fl::e_y_root = win->y() + y;
}

// Ten rounds of Fl::check let the callbacks and redraws queued by an event run, and Fl::flush
// draws what is still pending, so values and screenshots read afterwards reflect the event.
void Settle() {
  for (int i = 0; i < 10; ++i) Fl::check();
  Fl::flush();
}

// A left click at (dx, dy) inside the widget (its middle by default).
void Click(Fl_Widget* w, int dx = -1, int dy = -1) {
  ASSERT_NE(w, nullptr);
  Fl_Window* win = Win(w);
  // Widget coordinates are relative to their window, so the point is the widget's corner plus the
  // offset; a negative dx or dy means the widget's middle.
  MouseAt(win, w->x() + (dx < 0 ? w->w() / 2 : dx), w->y() + (dy < 0 ? w->h() / 2 : dy));
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  Fl::e_clicks = 0;
  // A single left-button press and release. e_state is cleared before the release because the
  // button is up by then.
  Fl::e_is_click = 1;
  Fl::handle(FL_PUSH, win);
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, win);
  Settle();
}

// Presses the mouse at x0, drags through the steps to x1, releases there.
void Drag(Fl_Widget* w, int x0, int x1, int steps) {
  Fl_Window* win = Win(w);
  const int y = w->y() + w->h() / 2;
  MouseAt(win, w->x() + x0, y);
  Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
  Fl::e_state = FL_BUTTON1;
  Fl::handle(FL_PUSH, win);
  for (int i = 1; i <= steps; ++i) {
    // Integer steps from x0 to x1 along the widget's middle row; at i = steps the point is exactly
    // x1, so the release lands there. With x0 = 8, x1 = w - 4 and 10 steps, step 5 is at 8 + (w -
    // 12) x 5 / 10.
    MouseAt(win, w->x() + x0 + (x1 - x0) * i / steps, y);
    Fl::handle(FL_DRAG, win);
  }
  Fl::e_state = 0;
  Fl::handle(FL_RELEASE, win);
  Settle();
}

void Key(Fl_Window* win, int keysym, const char* text) {
  // The buffer is static so the e_text pointer stays valid after return; snprintf keeps at most
  // seven characters of the text.
  static char buf[8];
  std::snprintf(buf, sizeof buf, "%s", text);
  Fl::e_keysym = keysym;
  Fl::e_text = buf;
  Fl::e_length = int(std::strlen(buf));
  Fl::e_state = 0;
  // Each key is a press followed by its release, both sent to the window, which passes them to the
  // focused widget.
  Fl::handle(FL_KEYBOARD, win);
  Fl::handle(FL_KEYUP, win);
}

// Clicks into an edit, selects what it holds, types the text and leaves the
// edit with Tab.
void Type(Fl_Widget* w, const std::string& text) {
  ASSERT_NE(w, nullptr);
  auto* in = static_cast<Fl_Input*>(w);
  Click(w);
  // Keys go to the widget holding the focus, so the click must have focused the edit or the typing
  // would land elsewhere.
  ASSERT_EQ(Fl::focus(), w);
  // Putting the cursor at the end and the mark at 0 selects the whole text, so the first typed
  // character replaces it.
  in->position(in->size(), 0);
  for (char c : text) {
    const char s[2] = {c, 0};
    Key(Win(w), c, s);
  }
  // Tab moves the focus out of the edit; the tests then expect the edit to show the value the
  // dialog settled on, such as 200 for -200.
  Key(Win(w), FL_Tab, "\t");
  Settle();
}

// A combo box choice, as the drop-down list would make it.
void Choose(Fl_Widget* w, int index) {
  ASSERT_NE(w, nullptr);
  static_cast<Fl_Choice*>(w)->value(index);
  // In FLTK, setting a value from code does not run the widget's callback, so the callback is
  // called here as a choice made by hand would.
  w->do_callback();
  Settle();
}

std::string Text(Fl_Widget* w) { return w ? static_cast<Fl_Input*>(w)->value() : "<none>"; }

// --- screenshots ------------------------------------------------------------------

void Screenshot(DialogForm& form, const std::string& name) {
  const char* dir = std::getenv("ZELO_SCREENSHOT_DIR");
  // Screenshots are taken only when ZELO_SCREENSHOT_DIR is set and not empty; otherwise the call
  // does nothing.
  if (dir == nullptr || *dir == '\0') return;
  Settle();
  Fl_Double_Window* win = form.window;
  win->make_current();
  const int w = win->w(), h = win->h();
  // With a null buffer, fl_read_image allocates w x h x 3 bytes from the current window, with rows
  // w x 3 apart; that is why make_current comes first. The buffer is released with delete[] below.
  uchar* rgb = fl_read_image(nullptr, 0, 0, w, h);
  ASSERT_NE(rgb, nullptr);
  const std::string path = std::string(dir) + "/dialog-" + name + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rgb + size_t(y) * size_t(w) * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  delete[] rgb;
}

// --- the person at the screen --------------------------------------------------------

// What to do with each form when it shows, by class name; forms shown.
std::map<std::string, std::function<void(DialogForm&)>> g_actions;
// Class names of the forms shown, in order; g_actions holds what to do with each form, keyed by
// the same name.
std::vector<std::string> g_shown;

class DialogsOnScreen : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(ui::DisplayAvailable()) << "run under Xvfb";
    // The hook records each form as it shows and runs its action; a form with no action fails the
    // test. The ASSERT returns from the hook only.
    SetDialogShownHook([](DialogForm& form) {
      g_shown.push_back(form.className);
      auto it = g_actions.find(form.className);
      ASSERT_NE(it, g_actions.end()) << "unexpected form " << form.className;
      it->second(form);
    });
    // Every yes/no question, such as the one Revert asks, is answered yes.
    SetYesNoHandler([](const std::string&, int32_t) { return 'Y'; });
  }
  static void TearDownTestSuite() {
    SetDialogShownHook(nullptr);
    SetYesNoHandler(nullptr);
  }
  void SetUp() override {
    // Actions and shown forms are cleared so nothing registered by the previous test runs in this
    // one.
    g_actions.clear();
    g_shown.clear();
    rec = ZeloAlloc();
  }
  void TearDown() override { ZeloFree(rec); }
  ZeloRec* rec = nullptr;
  test::TempDir dir;
};

std::string WritePpm(const std::string& path, int w, int h, int r, int g, int b) {
  std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h; ++i) bytes += {char(r), char(g), char(b)};
  test::WriteFile(path, bytes);
  return path;
}

TEST_F(DialogsOnScreen, OutputSettingsChangedAndConfirmed) {
  for (int i = 0; i < 6; ++i)
    WritePpm(dir / ("p" + std::to_string(i) + ".ppm"), 160, 120, 40 * i, 120, 255 - 40 * i);
  ZeloList* list = ZeloListAlloc();
  ZeloListAdd(list, (dir / "*.ppm").c_str(), LIST_ANY);
  ZeloSetOutputFile(rec, (dir / "out.tga").c_str(), nullptr);
  ZeloSetResolution(rec, 320, 240);
  rec->Direction = 1;

  g_actions["TfrmSet"] = [&](DialogForm& f) {
    for (const char* name : {"panView", "barFrame", "edFrame", "edFilename", "boxFormat", "edName",
                             "edCodec", "btnCodec", "boxSize", "edResX", "edResY", "lstBPP",
                             "chkDither", "btnOK", "btnCancel", "btnUndo"})
      EXPECT_NE(f.Control(name), nullptr) << name;
    EXPECT_EQ(Text(f.Control("edResX")), "320");
    EXPECT_EQ(Text(f.Control("edFrame")), "1 / 6");
    EXPECT_EQ(Text(f.Control("edCodec")), "Run Length Encoding (RLE)");
    EXPECT_FALSE(f.Control("chkDither")->active()) << "24 bits: no dithering";
    // The bar dragged to its end: the texts follow, the picture loads on release.
    Fl_Widget* bar = f.Control("barFrame");
    // Drags from 8 pixels past the bar's left end to 4 pixels before its right end, in ten moves.
    Drag(bar, 8, bar->w() - 4, 10);
    EXPECT_EQ(Text(f.Control("edFrame")), "6 / 6");
    EXPECT_NE(Text(f.Control("edFilename")).find("p5.ppm"), std::string::npos);
    // Same rules as in the model: the minus sign is dropped, and 99999 is lowered to 4096.
    Type(f.Control("edResX"), "-200");
    EXPECT_EQ(Text(f.Control("edResX")), "200");
    Type(f.Control("edResY"), "99999");
    EXPECT_EQ(Text(f.Control("edResY")), "4096");
    Choose(f.Control("lstBPP"), 2);  // 8 bits
    EXPECT_TRUE(f.Control("chkDither")->active());
    // Clicked 8 pixels in from the left edge at half the height, which ticks the box.
    Click(f.Control("chkDither"), 8);
    // The codec button opens the Targa options; Uncompressed is chosen there.
    g_actions["TfrmDlgSelect"] = [](DialogForm& c) {
      EXPECT_STREQ(c.window->label(), "TGA Compression");
      Screenshot(c, "tga");
      Fl_Group* rad = static_cast<Fl_Group*>(c.Control("radOpt"));
      ASSERT_EQ(rad->children(), 2);
      // The second of the two options, which ends as compression 0 in the record.
      Click(rad->child(1), 8);
      Click(c.Control("btnOK"));
    };
    Click(f.Control("btnCodec"));
    EXPECT_EQ(Text(f.Control("edCodec")), "Uncompressed, full frames");
    Screenshot(f, "output-settings");
    Click(f.Control("btnOK"));
  };
  EXPECT_EQ(ZeloOutputDlg(rec, list, "Output Settings", ZELO_TRUE), ZELO_TRUE);
  EXPECT_EQ(g_shown, (std::vector<std::string>{"TfrmSet", "TfrmDlgSelect"}));
  EXPECT_EQ(rec->Width, 200);
  EXPECT_EQ(rec->Height, 4096);
  EXPECT_EQ(rec->Bpp, 8);
  EXPECT_EQ(rec->Dither, kTrue);
  EXPECT_EQ(rec->AutoRes, kFalse);
  EXPECT_EQ(rec->CodecSettings.tgaCompression, 0);
  ZeloListFree(list);
}

TEST_F(DialogsOnScreen, OutputSettingsCancelledWithEscapeLeaveTheRecord) {
  ZeloSetOutputFile(rec, (dir / "out.avi").c_str(), nullptr);
  std::vector<unsigned char> before(sizeof(ZeloRec));
  std::memcpy(before.data(), static_cast<const void*>(rec), sizeof(ZeloRec));
  g_actions["TfrmSet"] = [&](DialogForm& f) {
    EXPECT_FALSE(f.Control("barFrame")->active()) << "no files";
    Type(f.Control("edResX"), "640");
    Choose(f.Control("lstBPP"), 1);
    // Revert (the question answered Yes) brings the record's values back.
    Click(f.Control("btnUndo"));
    EXPECT_EQ(Text(f.Control("edResX")), "320");
    Type(f.Control("edResY"), "480");
    // Escape on the window closes the dialog as Cancel. The record's bytes then still match the
    // snapshot, although edits were made both before and after the Revert.
    Key(f.window, FL_Escape, "\033");
  };
  EXPECT_EQ(ZeloOutputDlg(rec, nullptr, "Cancel me", ZELO_TRUE), ZELO_FALSE);
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(rec), sizeof(ZeloRec)), 0);
  // A read-only dialog: the groups are disabled.
  g_actions["TfrmSet"] = [&](DialogForm& f) {
    EXPECT_FALSE(f.Control("boxSize")->active());
    EXPECT_FALSE(f.Control("btnUndo")->active());
    Click(f.Control("btnCancel"));
  };
  EXPECT_EQ(ZeloOutputDlg(rec, nullptr, "Read only", ZELO_FALSE), ZELO_FALSE);
}

TEST_F(DialogsOnScreen, JpegQualitySlider) {
  ZeloSetQuality(rec, FF_JPG, 85);
  g_actions["TfrmDlgOne"] = [](DialogForm& f) {
    EXPECT_STREQ(f.window->label(), "JPEG Quality");
    EXPECT_EQ(Text(f.Control("edValue")), "85");
    Fl_Widget* bar = f.Control("ScrollBar1");
    // Two clicks on the right arrow: one step each.
    Click(bar, bar->w() - 6);
    Click(bar, bar->w() - 6);
    EXPECT_EQ(Text(f.Control("edValue")), "87");
    Screenshot(f, "jpeg");
    Click(f.Control("btnOK"));
  };
  EXPECT_EQ(ZeloCodecDlg(rec, FF_JPG, 320, 240, 24), ZELO_TRUE);
  EXPECT_EQ(rec->CodecSettings.jpgQuality, 87);
}

TEST_F(DialogsOnScreen, JexCodecAndKeyFrames) {
  g_actions["TfrmDlgJEX"] = [](DialogForm& f) {
    EXPECT_EQ(Text(f.Control("edKFM")), "25");
    // -5 ends as a key-frame rate of 0 in the record, whereas the size edits of the output dialog
    // drop the minus sign instead.
    Type(f.Control("edKFM"), "-5");
    Fl_Group* rad = static_cast<Fl_Group*>(f.Control("radCompr"));
    Click(rad->child(1), 8);  // BEST
    Screenshot(f, "jex");
    Click(f.Control("btnOK"));
  };
  EXPECT_EQ(ZeloCodecDlg(rec, FF_JEX, 320, 240, 24), ZELO_TRUE);
  EXPECT_EQ(rec->CodecSettings.jexCodec, 0);
  EXPECT_EQ(rec->CodecSettings.jexKeyFrameRate, 0);
}

TEST_F(DialogsOnScreen, MpegRates) {
  g_actions["TfrmDlgMPG"] = [](DialogForm& f) {
    EXPECT_FALSE(f.Control("radMpeg2")->active());
    // The two rate edits follow each other by a factor of 8: 100 gives 800.
    Type(f.Control("edBytes"), "100");
    EXPECT_EQ(Text(f.Control("edBits")), "800");
    Choose(f.Control("lstPresets"), 0);
    // Preset 0 sets 1125 and locks the edit; preset 3, 300 kilobytes per second, sets 2400, which
    // is 300 x 8.
    EXPECT_EQ(Text(f.Control("edBits")), "1125");
    EXPECT_FALSE(f.Control("edBits")->active());
    Choose(f.Control("lstPresets"), 3);
    EXPECT_STREQ(static_cast<Fl_Choice*>(f.Control("lstPresets"))->text(), "300 kilobytes/sec (CDROM x 2)");
    EXPECT_EQ(Text(f.Control("edBits")), "2400");
    Choose(f.Control("lstPresets"), 6);
    EXPECT_STREQ(static_cast<Fl_Choice*>(f.Control("lstPresets"))->text(), "Custom");
    EXPECT_TRUE(f.Control("edBits")->active());
    EXPECT_EQ(Text(f.Control("edBits")), "2400") << "Custom keeps the rate";
    // 200000 is not kept as typed: the bytes edit shows 12800, and the record ends with 12800 x 8
    // = 102400.
    Type(f.Control("edBits"), "200000");
    EXPECT_EQ(Text(f.Control("edBytes")), "12800");
    Screenshot(f, "mpeg");
    Click(f.Control("btnOK"));
  };
  EXPECT_EQ(ZeloCodecDlg(rec, FF_MPG, 320, 240, 24), ZELO_TRUE);
  EXPECT_EQ(rec->CodecSettings.mpgDataRate, 102400);
  EXPECT_EQ(rec->CodecSettings.mpgFormat, 1);
}

TEST_F(DialogsOnScreen, AviCompressor) {
  g_actions["TfrmDlgAVI"] = [](DialogForm& f) {
    EXPECT_STREQ(f.window->label(), "Select AVI Video Format");
    auto* list = static_cast<Fl_Hold_Browser*>(f.Control("lstCodecs"));
    ASSERT_GT(list->size(), 1);
    Choose(f.Control("lstWhat"), 2);
    // Motion JPEG: click its row.
    int row = 0;
    // Browser lines count from 1, so row stays 0 only when no line names Motion JPEG; when several
    // lines do, the last one wins.
    for (int i = 1; i <= list->size(); ++i)
      if (std::string(list->text(i)).find("Motion JPEG") != std::string::npos) row = i;
    ASSERT_GT(row, 0);
    list->value(row);
    list->do_callback();
    Settle();
    // 47504A4Dh is MakeFourCC("MJPG") in hex, with the first character, M = 0x4D, in the lowest
    // byte.
    EXPECT_STREQ(f.Control("labFCC")->label(), "MJPG,  47504A4Dh");
    EXPECT_TRUE(f.Control("barQuality")->active());
    EXPECT_FALSE(f.Control("chkKFM")->active());
    Fl_Widget* bar = f.Control("barQuality");
    EXPECT_STREQ(f.Control("labQuality")->label(), "85%") << "Motion JPEG's default";
    // Clicking 6 pixels in from the left end steps the quality down once, from 85 to the 84 the
    // record ends with.
    Click(bar, 6);  // one step down
    const std::string q = f.Control("labQuality")->label();
    EXPECT_EQ(q.back(), '%');
    Click(f.Control("chkDataRate"), 8);
    Type(f.Control("edDataRate"), "300");
    // About: the encoder's library, version and licence.
    std::string about;
    // This handler captures the About text. The no-op handler put back afterwards keeps later
    // message boxes from showing.
    ui::SetMessageBoxHandler([&about](const std::string& text, const std::string&, ui::Icon) { about = text; });
    Click(f.Control("btnAbout"));
    ui::SetMessageBoxHandler([](const std::string&, const std::string&, ui::Icon) {});
    EXPECT_NE(about.find("mjpeg"), std::string::npos) << about;
    EXPECT_NE(about.find("Licence: "), std::string::npos) << about;
    // Configure: the encoder's own options in a form of their own.
    g_actions["TfrmCodecOptions"] = [](DialogForm& c) {
      EXPECT_STREQ(c.window->label(), "MJPG Options");
      // Scrolled down to the option, as a person would.
      auto* list = static_cast<Fl_Scroll*>(c.Control("lstOptions"));
      Fl_Widget* ed = c.Control("ed_huffman");
      ASSERT_NE(ed, nullptr);
      // Children of an Fl_Scroll have window coordinates, so ed->y() - list->y() is the edit's
      // offset within the visible area. Adding the current yposition and keeping 8 pixels above
      // scrolls the edit to just below the top.
      list->scroll_to(0, list->yposition() + ed->y() - list->y() - 8);
      Settle();
      EXPECT_EQ(Text(ed), "1") << "the encoder's default, optimal tables";
      Type(ed, "0");
      Screenshot(c, "avi-configure");
      Click(c.Control("btnOK"));
    };
    // The screenshot before the configure form opens over the dialog.
    Screenshot(f, "avi");
    ASSERT_TRUE(f.Control("btnConfig")->active());
    Click(f.Control("btnConfig"));
    Click(f.Control("btnOK"));
  };
  ZeloSetOutputFile(rec, (dir / "out.avi").c_str(), nullptr);
  EXPECT_EQ(ZeloCodecDlg(rec, FF_AVI, 320, 240, 24), ZELO_TRUE);
  EXPECT_EQ(rec->CodecSettings.avi.fourcc, MakeFourCC("MJPG"));
  EXPECT_EQ(rec->CodecSettings.avi.dataRate, 300);
  EXPECT_EQ(rec->CodecSettings.avi.quality, 84);
  // The options are kept in the codec's state.
  vfw::VcmState state;
  // The encoder options are kept in a state blob on the record; GetVcmState reads it back, and its
  // options text holds the edited value.
  ASSERT_TRUE(vfw::GetVcmState(static_cast<const uint8_t*>(rec->CodecSettings.avi.state),
                               rec->CodecSettings.avi.stateSize, state));
  EXPECT_EQ(state.options, "huffman=0");
}

TEST_F(DialogsOnScreen, ChoiceDialogsOfTheOtherFormats) {
  struct Case {
    int32_t id;
    const char* caption;
    int items;
    int32_t QffSave::*field;
    int32_t expected;  // after clicking the last item
  };
  const Case cases[] = {{FF_SGI, "SGI Compression", 2, &QffSave::sgiCompression, 0},
                        {FF_RAS, "RAS Compression", 2, &QffSave::rasCompression, 0},
                        {FF_PNM, "PNM Format", 2, &QffSave::pnmEncoding, 1},
                        {FF_TIF, "TIFF Compression", 4, &QffSave::tifCompression, 1}};
  for (const Case& c : cases) {
    // c is captured by reference; the action is replaced on each pass, so it always sees the
    // current case.
    g_actions["TfrmDlgSelect"] = [&c](DialogForm& f) {
      EXPECT_STREQ(f.window->label(), c.caption);
      Fl_Group* rad = static_cast<Fl_Group*>(f.Control("radOpt"));
      ASSERT_EQ(rad->children(), c.items);
      if (c.items == 4) {
        EXPECT_EQ(rad->h(), 4 * 20 + 26);
      }
      Click(rad->child(c.items - 1), 8);
      if (c.id == FF_TIF) Screenshot(f, "tiff");
      Click(f.Control("btnOK"));
    };
    EXPECT_EQ(ZeloCodecDlg(rec, c.id, 320, 240, 24), ZELO_TRUE) << c.caption;
    EXPECT_EQ(rec->CodecSettings.*c.field, c.expected) << c.caption;
  }
  // PNG: a step down on the slider, then Cancel.
  g_actions["TfrmDlgOne"] = [](DialogForm& f) {
    EXPECT_STREQ(f.window->label(), "PNG Compression Level");
    Fl_Widget* bar = f.Control("ScrollBar1");
    Click(bar, 6);
    Click(f.Control("btnCancel"));
  };
  const int32_t level = rec->CodecSettings.pngLevel;
  // Cancel returns ZELO_FALSE and keeps the level the record had, even though the slider moved.
  EXPECT_EQ(ZeloCodecDlg(rec, FF_PNG, 320, 240, 24), ZELO_FALSE);
  EXPECT_EQ(rec->CodecSettings.pngLevel, level);
}

}  // namespace
}  // namespace zelo
