/*
 * Tests the text-to-sprite renderer at several levels: parameter defaults, palette setup and bit
 * expansion, then whole renderings. Rendered glyphs are checked against two references, a FreeType
 * monochrome rendering of the face file that fontconfig picks and ImageMagick's non-antialiased
 * label. Further tests cover character-set decoding, sprite widths, shadow and outline shapes, and
 * placing text on a 24-bit picture. Tests that need fc-match or ImageMagick skip when the tools
 * give nothing. The fixture resets the text bitmap depth to 1 after each test, because one test
 * sets it to 8 and the others expect one-bit output.
 */
#include "image/textgen.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi_text.h"
#include "support/image_helpers.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace zelo {
namespace {

using test::MakeImg;
using test::RunCommand;

class TextgenTest : public test::TrackedBlocksTest {
 protected:
  void TearDown() override {
    // Resetting here keeps later tests on the one-bit path even when the test that raised the
    // depth fails partway.
    gdi::SetTextBitmapDepth(1);
    test::TrackedBlocksTest::TearDown();
  }
};

// The face fontconfig's own tool picks for a pattern.
std::string FcMatchFile(const std::string& pattern) {
  // The format prints just the file path, and stderr is discarded. A missing tool therefore gives
  // an empty string, which callers take as the signal to skip.
  return RunCommand("fc-match -f '%{file}' '" + pattern + "' 2>/dev/null");
}

// An independent monochrome rendering: the face file's glyphs laid out pen
// position by pen position, baseline at the size's ascender. 1 = ink.
struct Mask {
  int w = 0, h = 0;  // the advances' sum and ascent + descent
  int cw = 0;        // the canvas: whole 32-pixel words, where overhangs still show
  std::vector<uint8_t> px;
  // Reads outside the canvas count as background, so comparisons may step past the sprite's edges
  // without their own checks.
  uint8_t at(int x, int y) const { return x >= 0 && y >= 0 && x < cw && y < h ? px[size_t(y * cw + x)] : 0; }
};

// Works in two passes. The first loads each glyph only for its advance, to size the canvas. The
// second renders monochrome bitmaps and sets one mask pixel per set bit, shifted by the pen, the
// glyph's left bearing and the ascender minus the glyph's top. If FreeType or the face fails to
// load, it returns an empty mask with w 0.
Mask FreeTypeMask(const std::string& file, int ppem, const std::u32string& text) {
  Mask m;
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) != 0) return m;
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(lib);
    return m;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem));
  // Size metrics are 26.6 fixed point, so shifting by 6 gives whole pixels, e.g. an ascender of
  // 704 gives 11. The descender is negative and is negated into a depth.
  const int asc = int(face->size->metrics.ascender >> 6);
  const int desc = int(-(face->size->metrics.descender >> 6));
  for (char32_t c : text) {
    FT_Load_Char(face, c, FT_LOAD_TARGET_MONO);
    m.w += int(face->glyph->advance.x >> 6);
  }
  m.h = asc + desc;
  // Rounded up to whole 32-pixel words like the sprite's padded width, e.g. w 33 gives cw 64.
  m.cw = (m.w + 31) / 32 * 32;
  m.px.assign(size_t(m.cw * m.h), 0);
  int pen = 0;
  for (char32_t c : text) {
    FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
    const FT_Bitmap& b = face->glyph->bitmap;
    for (unsigned r = 0; r < b.rows; ++r)
      for (unsigned col = 0; col < b.width; ++col)
        if (b.buffer[r * b.pitch + (col >> 3)] & (0x80 >> (col & 7))) {
          const int x = pen + face->glyph->bitmap_left + int(col);
          const int y = asc - face->glyph->bitmap_top + int(r);
          // Ink outside the canvas is dropped, such as that from a negative left bearing on the
          // first glyph.
          if (x >= 0 && y >= 0 && x < m.cw && y < m.h) m.px[size_t(y * m.cw + x)] = 1;
        }
    pen += int(face->glyph->advance.x >> 6);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return m;
}

// Outside the image this returns 0xEE, which equals none of the indices 0, 1 and 2 the tests use.
// Such reads act as background in ink checks and count as mismatches against a wanted index.
uint8_t Px(const Qimg& img, int x, int y) {
  if (x < 0 || y < 0 || x >= img.resX || y >= img.resY) return 0xEE;
  // Pixels are 8-bit indices, with rows exactly resX bytes apart.
  return static_cast<const uint8_t*>(img.pixPtr)[y * img.resX + x];
}

QTextParam Defaults() {
  QTextParam p;
  TextParamInit(&p);
  return p;
}

// --- parameters ------------------------------------------------------------------------------

TEST_F(TextgenTest, InitSetsTheDefaults) {
  QTextParam p;
  // Filling with 0x5A first shows that init writes every checked field itself, not just relying on
  // zeroed memory.
  std::memset(&p, 0x5A, sizeof p);
  TextParamInit(&p);
  EXPECT_EQ(TextParamName(&p), "Arial");
  EXPECT_EQ(+p.size, 12);
  EXPECT_EQ(+p.style, 0);
  EXPECT_EQ(+p.x, 1);
  EXPECT_EQ(+p.y, 1);
  EXPECT_EQ(+p.backIdx, 0);
  EXPECT_EQ(+p.foreIdx, 1);
  EXPECT_EQ(+p.shadowIdx, 2);
  EXPECT_EQ(+p.charSet, 0);
  EXPECT_EQ(+p.mode, 0);
  EXPECT_EQ(+p.back, 0xFFFFFF);
  EXPECT_EQ(+p.fore, 0);
  EXPECT_EQ(+p.shadow, 0x808080);
  EXPECT_EQ(+p.transp, -1);
  EXPECT_EQ(+p.resX, 0);
  EXPECT_EQ(+p.extY, 0);
}

TEST_F(TextgenTest, SetPalWritesTheThreeColoursBlueGreenRed) {
  QTextParam p = Defaults();
  p.back = 0x112233;
  p.fore = 0x445566;
  p.shadow = 0x778899;
  Qimg img{};
  Text_SetPal(&img, &p);
  // Each colour's high byte lands in element 0 and its low byte in element 2, so 0x112233 gives
  // 0x11 first and 0x33 last.
  EXPECT_EQ(img.pal[0][0], 0x11);
  EXPECT_EQ(img.pal[0][2], 0x33);
  EXPECT_EQ(img.pal[1][0], 0x44);
  EXPECT_EQ(img.pal[1][1], 0x55);
  EXPECT_EQ(img.pal[1][2], 0x66);
  EXPECT_EQ(img.pal[2][0], 0x77);
  EXPECT_EQ(img.pal[2][2], 0x99);
  // The fourth palette entry is left at zero.
  EXPECT_EQ(img.pal[3][0], 0);
}

TEST_F(TextgenTest, CreateTextImgExpandsBitsMostSignificantFirstOverPaddedRows) {
  QTextParam p = Defaults();
  p.foreIdx = 7;
  p.backIdx = 3;
  // 10 x 2: rows of 4 bytes.
  const uint8_t bits[8] = {0xA0, 0x40, 0xFF, 0xFF, 0x01, 0x80, 0x00, 0x00};
  Qimg img{};
  CreateTextImg(&img, 10, 2, &p, bits, 1);
  ASSERT_EQ(img.bpp, 8);
  // Row 0: 0xA0 is 10100000 and 0x40 is 01000000, so pixels 0, 2 and 9 are ink (7) and the rest
  // background (3). The 0xFF pad bytes are ignored. Row 1: 0x01 inks x 7 and 0x80 inks x 8.
  const uint8_t want[20] = {7, 3, 7, 3, 3, 3, 3, 3, 3, 7, 3, 3, 3, 3, 3, 3, 3, 7, 7, 3};
  EXPECT_EQ(0, std::memcmp(img.pixPtr, want, 20));
  ImgFree(&img);
}

// --- the glyphs against an independent rendering ------------------------------------------------

struct GlyphCase {
  const char* face;     // name asked for
  const char* pattern;  // fc-match pattern of the same face
  int32_t size;         // points
  int32_t style;
  const char* text;
  // The same text as code points, for FreeType and for ImageMagick's UTF-8 label. text holds the
  // bytes the renderer gets, single-byte or UTF-8.
  std::u32string chars;
};

// The case's text rendered into a sprite with its face, size and style.
Qimg Render(const GlyphCase& c, QTextParam& p) {
  TextParamSetName(&p, c.face);
  p.size = c.size;
  p.style = c.style;
  Qimg img{};
  // Text_MakeImg also writes the measured extent and the sprite size back into p, which callers
  // check.
  Text_MakeImg(&img, c.text, &p);
  return img;
}

class TextgenGlyphs : public TextgenTest, public testing::WithParamInterface<GlyphCase> {};

TEST_P(TextgenGlyphs, MatchAMonochromeFreeTypeRenderingOfTheSameFace) {
  const GlyphCase& c = GetParam();
  const std::string file = FcMatchFile(c.pattern);
  if (file.empty()) GTEST_SKIP() << "fc-match not available";
  QTextParam p = Defaults();
  Qimg img = Render(c, p);
  // Points to pixels at 96 per inch, rounded to the nearest pixel.
  const Mask m = FreeTypeMask(file, (c.size * 96 + 36) / 72, c.chars);
  ASSERT_GT(m.w, 0);
  EXPECT_EQ(+p.extX, m.w) << "extent = sum of FreeType's advances";
  EXPECT_EQ(+p.extY, m.h);
  // The sprite width is the extent rounded up to 32-pixel words, so the mask canvas and the sprite
  // line up column for column.
  ASSERT_EQ(+p.resX, (m.w + 31) / 32 * 32);
  ASSERT_EQ(+p.resY, m.h);
  int ink = 0, wrong = 0;
  for (int y = 0; y < img.resY; ++y)
    for (int x = 0; x < img.resX; ++x) {
      const uint8_t want = m.at(x, y) ? 1 : 0;  // foreIdx 1, backIdx 0
      ink += want;
      wrong += Px(img, x, y) != want;
    }
  // Requiring some ink stops a blank sprite and an empty mask from passing by agreeing.
  EXPECT_GT(ink, 20);
  EXPECT_EQ(wrong, 0);
  // The sprite's palette: white background, black text.
  EXPECT_EQ(img.pal[0][0], 255);
  EXPECT_EQ(img.pal[1][0], 0);
  ImgFree(&img);
}

// The last two cases pass accented letters as single bytes and as two-byte UTF-8 sequences. Both
// must match the same FreeType glyphs.
INSTANTIATE_TEST_SUITE_P(
    Faces, TextgenGlyphs,
    testing::Values(GlyphCase{"Arial", "Arial", 12, 0, "Hello, World! 0123 gjpqy", U"Hello, World! 0123 gjpqy"},
                    GlyphCase{"Arial", "Arial", 10, 0, "ten points: 13.33 pixels", U"ten points: 13.33 pixels"},
                    GlyphCase{"Arial", "Arial:bold", 18, TEXT_BOLD, "Bold Wq", U"Bold Wq"},
                    GlyphCase{"Arial", "Arial:italic", 15, TEXT_ITALIC, "Italic fy", U"Italic fy"},
                    GlyphCase{"Times New Roman", "Times New Roman", 24, 0, "Serif Ag", U"Serif Ag"},
                    GlyphCase{"Arial", "Arial", 12, 0, "Gr\xFC\xDF" "e \xC4", U"Gr\u00FC\u00DFe \u00C4"},
                    GlyphCase{"Arial", "Arial", 12, 0, "Gr\xC3\xBC\xC3\x9F" "e", U"Gr\u00FC\u00DFe"}));

// ImageMagick's non-antialiased label of the same face file and size,
// compared after trimming both to their ink. ImageMagick kerns pairs (such
// as "Ty") where the platform's text output does not: the texts have none.
class TextgenMagick : public TextgenTest, public testing::WithParamInterface<GlyphCase> {};

TEST_P(TextgenMagick, MatchesImageMagicksMonochromeLabel) {
  const GlyphCase& c = GetParam();
  const std::string file = FcMatchFile(c.pattern);
  if (file.empty() || !test::HaveTool("convert") || !test::HaveTool("compare"))
    GTEST_SKIP() << "fc-match or ImageMagick not available";
  QTextParam p = Defaults();
  Qimg img = Render(c, p);
  ASSERT_GT(img.resX, 0);
  test::TempDir dir;
  // Ink (index 1) becomes black and everything else white in a binary greyscale PGM, which
  // ImageMagick can read and trim.
  std::string pgm = "P5\n" + std::to_string(img.resX) + " " + std::to_string(img.resY) + "\n255\n";
  for (int i = 0; i < img.resX * img.resY; ++i) pgm += static_cast<char>(Px(img, i % img.resX, i / img.resX) == 1 ? 0 : 255);
  test::WriteFile(dir / "ours.pgm", pgm);
  std::string utf8;
  // Two-byte UTF-8 covers every code point below 0x800, which includes every character the cases
  // use.
  for (char32_t ch : c.chars) {
    if (ch < 0x80) utf8 += char(ch);
    else utf8 += char(0xC0 | (ch >> 6)), utf8 += char(0x80 | (ch & 0x3F));
  }
  // -density 96 converts points to pixels as the renderer does, and +antialias gives a one-bit
  // label. -trim +repage then crops to ink with offsets reset, so placement within the sprite does
  // not count.
  RunCommand("convert -font '" + file + "' -pointsize " + std::to_string(c.size) +
             " -density 96 +antialias -background white -fill black label:'" + utf8 + "' -trim +repage '" +
             dir / "im.png' 2>/dev/null");
  RunCommand("convert '" + dir / "ours.pgm" + "' -trim +repage '" + dir / "ours.png' 2>/dev/null");
  const std::string sizeIm = RunCommand("identify -format '%w %h' '" + dir / "im.png' 2>/dev/null");
  const std::string sizeOurs = RunCommand("identify -format '%w %h' '" + dir / "ours.png' 2>/dev/null");
  ASSERT_FALSE(sizeIm.empty());
  // Equal trimmed sizes show the ink spans agree before differing pixels are counted.
  EXPECT_EQ(sizeOurs, sizeIm);
  // The AE metric is the count of differing pixels, which compare writes to stderr; hence the
  // 2>&1.
  const std::string ae = RunCommand("compare -metric AE '" + dir / "ours.png" + "' '" + dir / "im.png" +
                                    "' null: 2>&1");
  EXPECT_EQ(ae, "0") << "pixels that differ";
  ImgFree(&img);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, TextgenMagick,
    testing::Values(GlyphCase{"Arial", "Arial", 12, 0, "Hello, World! 0123 gjpqy", U"Hello, World! 0123 gjpqy"},
                    GlyphCase{"Arial", "Arial:bold", 18, TEXT_BOLD, "Bold Bill 1234", U"Bold Bill 1234"},
                    GlyphCase{"Times New Roman", "Times New Roman", 9, 0, "small serif text", U"small serif text"},
                    GlyphCase{"Arial", "Arial", 14, 0, "\xC4" "rger \xFC" "ber Gr\xF6\xDF" "e", U"\u00C4rger \u00FCber Gr\u00F6\u00DFe"}));

TEST_F(TextgenTest, ArialIsFoundThroughFontconfigSubstitution) {
  const std::string want = FcMatchFile("Arial");
  if (want.empty()) GTEST_SKIP() << "fc-match not available";
  // A negative height asks for a 16-pixel character height, as in Windows GDI.
  gdi::HFONT f = gdi::CreateFont(-16, 0, 0, 0, gdi::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gdi::FontFile(f), want);
  gdi::DeleteObject(f);
  // In GDI's parameter order the sixth argument is italic. Bold plus italic must resolve to the
  // file fontconfig gives for Arial:bold:italic.
  gdi::HFONT b = gdi::CreateFont(-16, 0, 0, 0, gdi::FW_BOLD, 1, 0, 0, 0, 0, 0, 0, 0, "Arial");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(gdi::FontFile(b), FcMatchFile("Arial:bold:italic"));
  gdi::DeleteObject(b);
}

TEST_F(TextgenTest, CodePagesOfTheCharacterSet) {
  // The same letters in Windows-1251 (character set 204) and in UTF-8.
  QTextParam a = Defaults(), b = Defaults();
  a.charSet = 204;
  Qimg ia{}, ib{};
  // Character set 204 makes the renderer read these single bytes as Windows-1251.
  Text_MakeImg(&ia, "\xCF\xF0\xE8\xE2\xE5\xF2", &a);
  Text_MakeImg(&ib, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", &b);
  ASSERT_GT(+a.extX, 0);
  EXPECT_EQ(+a.extX, +b.extX);
  ASSERT_EQ(ia.pixSize, ib.pixSize);
  // Identical pixels show that both byte sequences decoded to the same letters.
  EXPECT_EQ(0, std::memcmp(ia.pixPtr, ib.pixPtr, size_t(ia.pixSize)));
  // The same bytes as Windows-1252 are other letters.
  QTextParam c = Defaults();
  Qimg ic{};
  Text_MakeImg(&ic, "\xCF\xF0\xE8\xE2\xE5\xF2", &c);
  // A different size or different pixels shows that the default character set reads the bytes as
  // other letters.
  EXPECT_TRUE(ic.pixSize != ia.pixSize || std::memcmp(ic.pixPtr, ia.pixPtr, size_t(ia.pixSize)) != 0);
  ImgFree(&ia);
  ImgFree(&ib);
  ImgFree(&ic);
}

TEST_F(TextgenTest, AnyBytesInAnyCharacterSetRenderWithinTheSprite) {
  // Broken UTF-8, bytes no code page defines, control characters: each text
  // renders (or not) without reading or writing beyond its blocks.
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed gives the same texts on every run. Bits 16
  // to 23 of the state form each byte.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, uint8_t(seed >> 16); };
  // Each character set is tried with text lengths 1 to 34 and with modes 0, 1 and 2 in turn.
  for (int32_t charSet : {0, 1, 2, 128, 161, 177, 204, 222, 238, 255, 77}) {
    for (int round = 0; round < 12; ++round) {
      std::string text;
      const int len = 1 + round * 3;
      for (int i = 0; i < len; ++i) text += static_cast<char>(next() | 1);  // no zero byte
      if (round % 3 == 0) text += "\xE2\x82";  // a sequence cut short
      QTextParam p = Defaults();
      p.charSet = charSet;
      p.mode = round % 3;
      Qimg img{};
      Text_MakeImg(&img, text.c_str(), &p);
      // No error may be recorded. When a sprite is made, its width must be the recorded resX and
      // cover the measured extent.
      EXPECT_TRUE(ErrNone());
      if (img.pixPtr != nullptr) {
        EXPECT_EQ(img.resX, +p.resX);
        EXPECT_GE(+p.resX, +p.extX);
      }
      ImgFree(&img);
    }
  }
}

TEST_F(TextgenTest, UnderlineAndStrikeOutDrawFullWidthLines) {
  for (int32_t style : {TEXT_UNDERLINE, TEXT_STRIKEOUT}) {
    QTextParam plain = Defaults(), lined = Defaults();
    lined.style = style;
    Qimg a{}, b{};
    Text_MakeImg(&a, "a b", &plain);
    Text_MakeImg(&b, "a b", &lined);
    ASSERT_EQ(+a.resY, +b.resY);
    // A row that is ink over the whole extent in the lined text only.
    int fullRows = 0;
    for (int y = 0; y < b.resY; ++y) {
      bool full = true;
      // A row is full when every pixel across the extent is ink. The space in "a b" keeps glyph
      // rows alone from being full.
      for (int x = 0; x < lined.extX; ++x) full = full && Px(b, x, y) == 1;
      fullRows += full;
      if (full) {
        // The baseline is taken at three quarters of the sprite height, e.g. resY 18 gives row 13.
        // An underline may sit up to one row above it.
        const int32_t baseline = b.resY * 3 / 4;
        if (style == TEXT_UNDERLINE) EXPECT_GE(y, baseline - 1) << "underline below the baseline";
        else EXPECT_LT(y, baseline) << "strike-out above the baseline";
      }
    }
    EXPECT_GE(fullRows, 1) << "style " << style;
    ImgFree(&a);
    ImgFree(&b);
  }
}

// --- sprite sizes, shadow and outline ----------------------------------------------------------

TEST_F(TextgenTest, SpriteWidthIsTheExtentRoundedUpToWholeWords) {
  // Find a text 33 pixels wide.
  QTextParam p = Defaults();
  std::string found;
  // Candidates are 1 to 11 copies of one letter followed by i, l or a full stop, narrow tails that
  // give fine width steps.
  for (int n = 1; n < 12 && found.empty(); ++n)
    for (char ch = 'a'; ch <= 'z' && found.empty(); ++ch)
      for (char tail : std::string("il.")) {
        const std::string t = std::string(size_t(n), ch) + tail;
        int32_t w = 0, h = 0;
        TextGetExtents(t.c_str(), &p, &w, &h);
        if (w == 33) {
          found = t;
          break;
        }
      }
  ASSERT_FALSE(found.empty()) << "no 33-pixel text among the candidates";
  Qimg img{};
  Text_MakeImg(&img, found.c_str(), &p);
  EXPECT_EQ(+p.extX, 33);
  // 33 pixels need two words: (33+31)/32*32 = 64.
  EXPECT_EQ(+p.resX, 64);
  EXPECT_EQ(img.resX, 64);
  // Beyond the extent the sprite is background.
  for (int y = 0; y < img.resY; ++y)
    for (int x = 33; x < 64; ++x) ASSERT_EQ(Px(img, x, y), 0);
  ImgFree(&img);
}

struct ShadowCase {
  int32_t mode, x, y;
};

class TextgenShadow : public TextgenTest, public testing::WithParamInterface<ShadowCase> {};

TEST_P(TextgenShadow, ShapesFollowTheOffsets) {
  const ShadowCase c = GetParam();
  QTextParam p = Defaults();
  Qimg plain{};
  Text_MakeImg(&plain, "Ag", &p);
  p.mode = c.mode;
  p.x = c.x;
  p.y = c.y;
  Qimg shaped{};
  Text_MakeImg(&shaped, "Ag", &p);
  const int ax = std::abs(c.x), ay = std::abs(c.y);
  // Where the text itself sits in the shaped sprite, and which offsets
  // (relative to it) carry the shadow.
  int tx, ty, x0, x1, y0, y1;
  // A shadow adds |x| and |y| once. With a negative offset the text moves over by that amount and
  // the shadow sits at the offset itself. An outline adds both amounts on each side, and its
  // shadow covers every offset in the box from -|x| to |x| by -|y| to |y|.
  if (c.mode == TEXT_SHADOW) {
    ASSERT_EQ(shaped.resX, +plain.resX + ax);
    ASSERT_EQ(shaped.resY, +plain.resY + ay);
    tx = c.x < 0 ? ax : 0;
    ty = c.y < 0 ? ay : 0;
    x0 = x1 = c.x;
    y0 = y1 = c.y;
  } else {
    ASSERT_EQ(shaped.resX, +plain.resX + 2 * ax);
    ASSERT_EQ(shaped.resY, +plain.resY + 2 * ay);
    tx = ax, ty = ay;
    x0 = -ax, x1 = ax, y0 = -ay, y1 = ay;
  }
  EXPECT_EQ(+p.resX, shaped.resX);
  int wrong = 0, shadowPixels = 0;
  for (int y = 0; y < shaped.resY; ++y)
    for (int x = 0; x < shaped.resX; ++x) {
      // Index 1 where the shifted plain text has ink, otherwise 2 if ink lies at any shadow
      // offset, otherwise 0. The text covers its own shadow.
      uint8_t want = 0;
      if (Px(plain, x - tx, y - ty) == 1) {
        want = 1;
      } else {
        for (int j = x0; j <= x1 && want == 0; ++j)
          for (int i = y0; i <= y1 && want == 0; ++i)
            if (Px(plain, x - tx - j, y - ty - i) == 1) want = 2;
      }
      shadowPixels += want == 2;
      wrong += Px(shaped, x, y) != want;
    }
  EXPECT_GT(shadowPixels, 10);
  EXPECT_EQ(wrong, 0);
  // Palette: the shadow colour at its index.
  EXPECT_EQ(shaped.pal[2][0], 0x80);
  ImgFree(&plain);
  ImgFree(&shaped);
}

INSTANTIATE_TEST_SUITE_P(Modes, TextgenShadow,
                         testing::Values(ShadowCase{TEXT_SHADOW, 2, 2}, ShadowCase{TEXT_SHADOW, -2, -2},
                                         ShadowCase{TEXT_SHADOW, 3, -1}, ShadowCase{TEXT_OUTLINE, 2, 2},
                                         ShadowCase{TEXT_OUTLINE, 1, 3}));

// --- placing on a picture ---------------------------------------------------------------------

TEST_F(TextgenTest, TransparentIndexAvoidsTextAndShadowIndices) {
  QTextParam p = Defaults();
  p.foreIdx = 0;
  p.shadowIdx = 1;
  Qimg img{};
  Text_MakeImg(&img, "x", &p);
  // With foreground 0 and shadow 1, the background index moves to 2, clear of both.
  EXPECT_EQ(+p.backIdx, 2);
  EXPECT_EQ(img.pal[2][0], 0xFF);  // background colour at the new index
  ImgFree(&img);
}

TEST_F(TextgenTest, TransparentKeyColourAvoidsTextAndShadowColours) {
  QTextParam p = Defaults();
  p.fore = 0;
  p.shadow = 64;
  Qimg target = MakeImg(80, 30, 24);
  std::memset(target.pixPtr, 0xFF, size_t(target.pixSize));
  TextOutImg(&target, "Hi", 2, &p, 3);
  // With fore 0 and shadow 64, the transparent key colour becomes 128, which differs from both.
  EXPECT_EQ(+p.back, 128);
  ImgFree(&target);
}

TEST_F(TextgenTest, DefaultTextIsBlackOnWhiteAndOnlyTheTextChanges) {
  const std::string file = FcMatchFile("Arial");
  if (file.empty()) GTEST_SKIP() << "fc-match not available";
  // The default 12 pt at 96 per inch is 16 pixels.
  const Mask m = FreeTypeMask(file, 16, U"Zelo 42");
  QTextParam p = Defaults();
  Qimg target = MakeImg(120, 40, 24);
  uint8_t* px = static_cast<uint8_t*>(target.pixPtr);
  // A pattern repeating every 7 bytes, so any stray background write shows.
  for (int i = 0; i < target.pixSize; ++i) px[i] = uint8_t(40 + i % 7);  // a busy background
  const std::vector<uint8_t> before(px, px + target.pixSize);
  const int X = 5, Y = 7;
  TextOutImg(&target, "Zelo 42", X, &p, Y);
  px = static_cast<uint8_t*>(target.pixPtr);  // the drawing may move the pixels
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = size_t((y * 120 + x) * 3 + k);
        // Only ink changes the target, to black in all three bytes; the busy background must
        // survive everywhere else.
        const uint8_t want = m.at(x - X, y - Y) ? 0 : before[i];
        wrong += px[i] != want;
      }
  EXPECT_EQ(wrong, 0);
  ImgFree(&target);
}

TEST_F(TextgenTest, OpaqueTextCoversItsSpriteWithTheBackground) {
  QTextParam p = Defaults();
  p.transp = kFalse;
  p.back = 0x0000FF;  // red
  p.fore = 0xFFFFFF;
  Qimg target = MakeImg(100, 40, 24);
  TextOutImg(&target, "ok", 10, &p, 5);
  const uint8_t* px = static_cast<const uint8_t*>(target.pixPtr);
  int red = 0, white = 0, black = 0;
  for (int i = 0; i < 100 * 40; ++i) {
    const uint8_t* q = px + i * 3;
    red += q[0] == 0 && q[1] == 0 && q[2] == 255;
    white += q[0] == 255 && q[1] == 255 && q[2] == 255;
    black += q[0] == 0 && q[1] == 0 && q[2] == 0;
  }
  // Under the opaque sprite every pixel is red background or white text. The rest of the fresh
  // target stays black.
  EXPECT_EQ(red + white, +p.resX * +p.resY);
  EXPECT_GT(white, 10);
  EXPECT_EQ(black, 100 * 40 - +p.resX * +p.resY);
  ImgFree(&target);
}

TEST_F(TextgenTest, EmptyTextLeavesTheTargetUntouched) {
  QTextParam p = Defaults();
  // Non-zero beforehand, so the reset to 0 for empty text shows.
  p.resX = 9;
  Qimg target = MakeImg(20, 10, 24);
  std::memset(target.pixPtr, 0x33, size_t(target.pixSize));
  // Both an empty string and a null pointer are tried.
  for (const char* t : {"", static_cast<const char*>(nullptr)}) {
    TextOutImg(&target, t, 0, &p, 0);
    EXPECT_EQ(+p.resX, 0);
    EXPECT_EQ(+p.resY, 0);
    for (int i = 0; i < target.pixSize; ++i) ASSERT_EQ(static_cast<uint8_t*>(target.pixPtr)[i], 0x33);
  }
  int32_t w = 5, h = 5;
  TextGetExtents("", &p, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  ImgFree(&target);
}

TEST_F(TextgenTest, DeeperTextBitmapMakesNoSpriteAndATraceLine) {
  test::TraceCapture trace;
  // With an 8-bit text bitmap the text is still measured, but no sprite is made. A trace line
  // names the depth and no error is recorded.
  gdi::SetTextBitmapDepth(8);
  QTextParam p = Defaults();
  Qimg target = MakeImg(40, 20, 24);
  TextOutImg(&target, "deep", 0, &p, 0);
  EXPECT_EQ(+p.resX, 0);
  EXPECT_GT(+p.extX, 0);  // measured all the same
  const auto lines = trace.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "8-bit DC"), lines.end());
  EXPECT_TRUE(ErrNone());
  ImgFree(&target);
}

TEST_F(TextgenTest, UnknownFaceFallsBackAndHugeOffsetsAreRefused) {
  QTextParam p = Defaults();
  TextParamSetName(&p, "No Such Face Anywhere");
  Qimg img{};
  Text_MakeImg(&img, "fallback", &p);
  EXPECT_GT(+p.resX, 0) << "fontconfig substitutes a face";
  ImgFree(&img);
  // An outline too thick for any image: an image error, nothing left behind.
  p.mode = TEXT_OUTLINE;
  // An INT32_MIN outline offset makes creating the image fail with an image error.
  p.x = INT32_MIN;
  p.y = 1;
  ProtectedKeep([&] { Text_MakeImg(&img, "x", &p); });
  EXPECT_FALSE(ErrNone());
  // Cleared so the error does not reach later tests.
  ErrClear();
  ImgFree(&img);
}

}  // namespace
}  // namespace zelo
