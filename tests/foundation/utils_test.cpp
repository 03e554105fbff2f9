/*
 * Checks the foundation's number formatting, rounding, string splitting, byte, pixel unpacking and
 * file-name helpers against fixed expected results. Most tests loop over a table of inputs and
 * expected outputs and print the input on a failure. The tables' codes and flags are passed as
 * they stand, so each expected text is the only statement of what that code produces.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/basic.h"
#include "foundation/miscprocs.h"

namespace zelo {
namespace {

// Each row pairs a width code and a value with the exact text FmtInt must return.
TEST(Utils, FmtIntForms) {
  const struct {
    int32_t width;
    int64_t value;
    const char* text;
  } cases[] = {
      {0, -1, "4294967295"}, {103, 7, "  7"},      {100, 1000, "1,000"},   {0, 0, "0"},
      {202, 5, "05"},        {5, 42, "   42"},     {100, 999, "999"},      {100, 1234567, "1,234,567"},
      {2, 12345, "12345"},   {108, 1234, "   1,234"}, {204, 123456, "123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(FmtInt(c.width, c.value), c.text) << c.width << " " << c.value;
}

TEST(Utils, FmtRealAndRounding) {
  EXPECT_EQ(FmtReal(0, 2, 25), "25.00");
  EXPECT_EQ(FmtReal(8, 1, -2.25), "    -2.2");
  // The results show truncation toward zero at the given digits: 2.999 at two digits gives 2.99,
  // not 3.00, and -2.25 at one digit gives -2.2.
  EXPECT_DOUBLE_EQ(RoundEx(2, 2.999), 2.99);
  EXPECT_DOUBLE_EQ(RoundEx(1, -2.25), -2.2);
  EXPECT_DOUBLE_EQ(RoundEx(20, 1.5), 1.5);
  // DivisibleInt moves toward zero to a multiple of the divisor, so 17 gives 15 and -17 gives -15,
  // not -20.
  EXPECT_EQ(DivisibleInt(17, 5), 15);
  EXPECT_EQ(DivisibleInt(-17, 5), -15);
}

TEST(Utils, SecToStrForms) {
  const struct {
    int32_t flags;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 3725.5, "01:02:05.500"}, {0, 75, "01:15"},         {0, 0.25, "0.250"},
      {23, 59, "00:00:59"},        {23, 3725.5, "01:02:05"}, {0, 0, ""},
      {8, 0, "0.000"},             {4, 3, "03"},             {2, 3, "00:03"},
      {0, 36000, "10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(SecToStr(c.flags, c.seconds), c.text) << c.flags << " " << c.seconds;
}

TEST(Utils, GetNextBlockSplitsAtSeparators) {
  const struct {
    const char* text;
    const char* sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a;;b", ";", {"a", "", "b"}},
      {"a;b;", ";", {"a", "b"}},
      {"one", ";", {"one"}},
      {"", ";", {}},
      {"x<>y<>z", "<>", {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    std::string piece;
    // Positions are 1-based. A doubled separator yields an empty piece, a trailing one yields no
    // empty last piece, and an empty text yields nothing.
    int32_t pos = 1;
    while (GetNextBlock(c.text, c.sep, piece, pos)) got.push_back(piece);
    EXPECT_EQ(got, c.pieces) << c.text;
  }
  int32_t pos = 1;
  // "ca" first starts at 1-based position 3, which is written back to pos. A search from 4 finds
  // nothing and leaves pos unchanged.
  EXPECT_TRUE(FindNextMarker("abcabc", "ca", pos));
  EXPECT_EQ(pos, 3);
  pos = 4;
  EXPECT_FALSE(FindNextMarker("abcabc", "ca", pos));
  EXPECT_EQ(pos, 4);
}

TEST(Utils, ByteHelpers) {
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  // A result of 1 means the first buffer holds the smaller byte at the first difference (3 against
  // 4), and 2 means the reverse. Equal prefixes and a count of zero give 0.
  EXPECT_EQ(CompareBytes(3, a, b), 1);
  EXPECT_EQ(CompareBytes(3, b, a), 2);
  EXPECT_EQ(CompareBytes(2, a, b), 0);
  EXPECT_EQ(CompareBytes(0, a, b), 0);
  const char hay[] = "xxABxxABxx";
  EXPECT_EQ(FindBytes(2, 10, 2, hay, "AB"), 2);
  EXPECT_EQ(FindBytes(3, 10, 2, hay, "AB"), 3);
  EXPECT_EQ(FindBytes(4, 10, 2, hay, "AB"), 0);
  EXPECT_EQ(FindBytes(1, 0, 2, hay, "AB"), 0);
  uint8_t buf[9] = {};
  // Three copies of the 24-bit value, high byte first, so byte 0 is 0x11 and byte 8 is 0x33.
  FillTriples(0x112233, 3, buf);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[8], 0x33);
  uint8_t move[6] = {1, 2, 3, 4, 5, 6};
  // The four bytes at move land two places later and overlap their own source. move[5] must end as
  // the old move[3], 4, where a forward byte-by-byte copy would leave 2.
  MoveBytes(4, move + 2, move);
  EXPECT_EQ(move[5], 4);
  EXPECT_EQ(ClampInt(5, 10, 1), 10);
  EXPECT_EQ(ClampInt(5, 1, 10), 5);
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  // The top byte stays and the lowest and third bytes trade places.
  EXPECT_EQ(SwapRGB(0xAABBCCDDu), 0xAADDCCBBu);
  EXPECT_TRUE(SameReal(1.0, 1.00005));
  EXPECT_FALSE(SameReal(1.0, 1.001));
  EXPECT_EQ(DecToInt("1234"), 1234);
  EXPECT_EQ(DecToInt(""), 0);
}


// Packed pixels come out first pixel from the high bits, and a count that
// ends inside a byte takes only the pixels asked for (the byte after the
// source stays unread: the buffer ends there).
TEST(Utils, UnpackBitsOrderAndPartialBytes) {
  // With 1 bit, 0xA5 gives pixels 1,0,1,0,0,1,0,1 and the ninth pixel is the top bit of 0x80. With
  // 2 bits, 0x1B splits into 0,1,2,3.
  const struct {
    int32_t bits;
    std::vector<uint8_t> src;
    std::vector<uint8_t> want;
  } cases[] = {
      {1, {0xA5, 0x80}, {1, 0, 1, 0, 0, 1, 0, 1, 1}},
      {2, {0x1B, 0xC0}, {0, 1, 2, 3, 3}},
      {4, {0x3C, 0xF0}, {3, 12, 15}},
      {8, {7, 250, 0}, {7, 250, 0}},
  };
  for (const auto& c : cases) {
    // One guard byte of 0xEE past the wanted count catches any write beyond it.
    std::vector<uint8_t> out(c.want.size() + 1, 0xEE);
    UnpackBits(c.src.data(), c.bits, int64_t(c.want.size()), out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.want) << c.bits << " bits";
    EXPECT_EQ(out.back(), 0xEE) << "written past the count, " << c.bits << " bits";
  }
}
TEST(Utils, FileNameHelpers) {
  EXPECT_EQ(AddBS(""), "");
  EXPECT_EQ(AddBS("/tmp"), "/tmp/");
  EXPECT_EQ(AddBS("/tmp/"), "/tmp/");
  std::string app = GetAppDir();
  EXPECT_EQ(app.back(), '/');
  EXPECT_EQ(app.front(), '/');
  EXPECT_EQ(GetTempFolder().back(), '/');
  EXPECT_EQ(RepChar('-', 3), "---");
}

}  // namespace
}  // namespace zelo
