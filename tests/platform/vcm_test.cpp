// The installed compressors: what they report and what they make.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "foundation/basic.h"
#include "platform/avi_helpers.h"
#include "platform/riff.h"
#include "support/temp_dir.h"

namespace zelo {
namespace {

using namespace vfw;
using test::WriteSpec;

// One parameter row: the four-character code, the depth the movie is written at, the PSNR floor
// the worst frame must reach, and the codec name ffprobe must report.
struct CodecCase {
  const char* fcc;
  int bits;
  double minPsnr;  // at the default quality; 99: identical
  // Compared with the codec_name field ffprobe gives for stream v:0, so aliases show here by the
  // name ffmpeg uses, e.g. XVID as "mpeg4".
  const char* ffName;
};

// Each parameterised test gets its own temporary directory for the movie it writes.
class CodecRoundTrip : public testing::TestWithParam<CodecCase> {
 protected:
  test::TempDir dir_;
};

// Writes a movie with the codec, reads it back through our decoder, and takes the worst PSNR over
// all frames against the regenerated source. If ffmpeg is present, it then checks ffprobe's codec
// name and frame counts and compares ffmpeg's decode with ours.
TEST_P(CodecRoundTrip, DecodesBackHereAndInFfmpeg) {
  const CodecCase& c = GetParam();
  // The code string must have at least four characters, since all four are read.
  FOURCC fcc = FourCC(c.fcc[0], c.fcc[1], c.fcc[2], c.fcc[3]);
  // A missing encoder skips rather than fails, so the suite still runs where fewer compressors are
  // installed.
  if (!VideoCompressorExists(fcc)) GTEST_SKIP() << c.fcc << " not installed";
  WriteSpec spec;
  spec.codec = fcc;
  spec.bits = c.bits;
  // Lossy codecs get a bigger picture, so the floor measures more than edges.
  spec.width = c.minPsnr < 99 ? 160 : 64;
  // For example a lossy cvid row is written at 160 x 120, a lossless HFYU row at 64 x 48.
  spec.height = c.minPsnr < 99 ? 120 : 48;
  // With a key frame every 5, twelve frames put key frames at 0, 5 and 10, so decoding also goes
  // through frames that depend on earlier ones.
  spec.frames = 12;
  spec.keyEvery = 5;
  std::string name = dir_ / "c.avi";
  ASSERT_EQ(test::WriteMovie(name, spec), AVIERR_OK);
  test::ReadResult r = test::ReadMovie(name);
  ASSERT_EQ(r.open, AVIERR_OK);
  // Asserted, not expected, so the loop below can index r.pictures up to frames - 1 without
  // reading past the end.
  ASSERT_EQ(r.frames, spec.frames);
  EXPECT_EQ(r.failed, 0);
  // Starts at the identical mark; for a lossless row with floor 99 the check below passes only if
  // every frame scores at least 99.
  double worst = 99;
  for (int n = 0; n < spec.frames; ++n) {
    // The source frame is rebuilt from its index, so test::TestFrame must give the same rows for
    // the same arguments as when the movie was written.
    std::vector<uint8_t> rows = test::TestFrame(spec.width, spec.height, spec.bits, n);
    // Converted to BGR with the test palette so an 8-bit source compares in colour against the
    // decoded picture.
    auto want = test::RowsToBgr(rows.data(), spec.width, spec.height, spec.bits, test::TestPalette());
    worst = std::min(worst, test::Psnr(want, r.pictures[size_t(n)]));
  }
  EXPECT_GE(worst, c.minPsnr) << c.fcc;
  // The decoded depth can differ from the written one; for example cvid written at 8 bits is
  // proposed at 24 bits by its output format.
  std::printf("%s %d bits: worst PSNR %.1f dB, decoded at %d bits\n", c.fcc, c.bits, worst, r.bits);
  // The checks above have already counted; only the ffmpeg comparisons below are skipped.
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  auto v = test::Probe(name, "v:0");
  EXPECT_EQ(v["codec_name"], c.ffName);
  // ffprobe returns fields as text, so the header's count is compared with the string "12";
  // test::ProbeFrameCount gives a second count as a number.
  EXPECT_EQ(v["nb_frames"], "12");
  EXPECT_EQ(test::ProbeFrameCount(name), 12);
  // Asserting the count first keeps the comparison loop from indexing past ff's end.
  auto ff = test::FfmpegFrames(name, spec.width, spec.height);
  ASSERT_EQ(ff.size(), size_t(spec.frames));
  double agree = 99;
  for (int n = 0; n < spec.frames; ++n) agree = std::min(agree, test::Psnr(ff[size_t(n)], r.pictures[size_t(n)]));
  std::printf("%s: ours against ffmpeg's decode: %.1f dB\n", c.fcc, agree);
  // Lossless codecs must match ffmpeg's decode to the identical mark; lossy ones need only 50 dB,
  // leaving room for small differences between the two decoders.
  EXPECT_GE(agree, c.minPsnr >= 99 ? 99 : 50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecRoundTrip,
    testing::Values(CodecCase{"HFYU", 24, 99, "huffyuv"}, CodecCase{"FFVH", 24, 99, "ffvhuff"},
                    CodecCase{"FFV1", 24, 99, "ffv1"}, CodecCase{"ULRG", 24, 99, "utvideo"},
                    CodecCase{"MPNG", 24, 99, "png"}, CodecCase{"MPNG", 8, 99, "png"},
                    CodecCase{"ZMBV", 24, 99, "zmbv"}, CodecCase{"ZMBV", 8, 99, "zmbv"},
                    CodecCase{"ZMBV", 16, 99, "zmbv"}, CodecCase{"HFYU", 8, 99, "huffyuv"},
                    CodecCase{"FFV1", 16, 99, "ffv1"}, CodecCase{"ULRG", 32, 99, "utvideo"},
                    CodecCase{"cvid", 24, 28, "cinepak"}, CodecCase{"cvid", 8, 20, "cinepak"},
                    CodecCase{"MSVC", 16, 27, "msvideo1"}, CodecCase{"MJPG", 24, 30, "mjpeg"},
                    CodecCase{"FMP4", 24, 28, "mpeg4"}, CodecCase{"XVID", 24, 28, "mpeg4"}),
    [](const testing::TestParamInfo<CodecCase>& i) {
      // Test names join code and depth, e.g. "ZMBV_16"; every row's pair is distinct, as gtest
      // requires unique names.
      return std::string(i.param.fcc) + "_" + std::to_string(i.param.bits);
    });

// --- the compressor interface ----------------------------------------------

FOURCC Fcc(const char* s) { return FourCC(s[0], s[1], s[2], s[3]); }

// A BITMAPINFO for a query: header and 256 colours.
struct Bitmap {
  // Copied from the test's DIB format block, then its compression field is overwritten by the
  // constructor.
  BITMAPINFOHEADER h{};
  // 256 entries of four bytes; left zero unless the picture is 8 bits.
  uint8_t colours[1024] = {};
  Bitmap(int32_t w, int32_t hgt, int bits, uint32_t compression = BI_RGB) {
    std::vector<uint8_t> f = test::DibFormatBlock(w, hgt, bits);
    h = GetInfoHeader(f.data());
    h.biCompression = compression;
    // The palette follows the 40-byte header in the format block; copying it into colours places
    // it right after h, so the struct is laid out like a BITMAPINFO with its table.
    if (bits == 8) std::memcpy(colours, f.data() + 40, 1024);
  }
  // The address goes into a message parameter as an integer; the Bitmap must outlive the
  // ICSendMessage call that reads it.
  uintptr_t P() const { return reinterpret_cast<uintptr_t>(&h); }
};

// Enumerates video compressors by index until ICInfo returns false, checking each entry's fields
// and flags, then checks the listed order against the allow-list filtered to what is installed.
TEST(Compressors, EnumerationListsTheInstalledOnesWithTheirCapabilities) {
  struct Expected {
    const char* fcc;
    uint32_t flags;
  };
  // Each code's expected capability flags, in the order the listing must give them.
  const Expected all[] = {{"cvid", VIDCF_QUALITY | VIDCF_TEMPORAL}, {"MSVC", VIDCF_TEMPORAL},
                          {"MJPG", VIDCF_QUALITY | VIDCF_CRUNCH}, {"HFYU", 0}, {"FFVH", 0},
                          {"FFV1", VIDCF_TEMPORAL}, {"ULRG", 0},
                          {"FMP4", VIDCF_QUALITY | VIDCF_CRUNCH | VIDCF_TEMPORAL},
                          {"ZMBV", VIDCF_TEMPORAL}, {"MPNG", 0}};
  std::vector<std::string> listed;
  ICINFO info;
  for (uint32_t i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
    EXPECT_EQ(info.dwSize, sizeof(ICINFO));
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_LE(std::strlen(info.szName), 16u);
    EXPECT_LE(std::strlen(info.szDescription), 128u);
    EXPECT_GT(std::strlen(info.szDescription), 0u);
    // Collected as text so the whole listing, order included, can be compared in one check.
    listed.push_back(riff::FourCCText(info.fccHandler));
    for (const Expected& e : all)
      if (Fcc(e.fcc) == info.fccHandler) {
        // Codes outside the allow-list get no flag check here, but they make the order check below
        // fail.
        EXPECT_EQ(info.dwFlags, e.flags) << e.fcc;
      }
  }
  // Every allow-listed compressor FFmpeg has, in the list's order, and nothing else.
  std::vector<std::string> expected;
  for (const Expected& e : all)
    if (VideoCompressorExists(Fcc(e.fcc))) expected.push_back(e.fcc);
  // Equal vectors require the same codes in the same order: no extras, none missing.
  EXPECT_EQ(listed, expected);
  // The index one past the last listed entry must end the enumeration.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, uint32_t(listed.size()), &info));
  EXPECT_FALSE(ICInfo(FourCC("vidx"), 0, &info));
  // The second argument may also be a handler code rather than an index; the uncompressed code
  // finds no entry.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, FourCC("DIB "), &info)) << "uncompressed is no compressor";
  // A lower-case code finds the entry and reports the upper-case handler code.
  ASSERT_TRUE(ICInfo(ICTYPE_VIDEO, FourCC("mjpg"), &info));
  EXPECT_EQ(info.fccHandler, FourCC("MJPG"));
}

// Each code here, in either case or as an alias, opens a query handle and answers ICGetInfo in
// full; unknown and uncompressed codes open nothing.
TEST(Compressors, OpenIgnoresCaseAndKnowsAliases) {
  for (const char* code : {"CVID", "cvid", "msvc", "CRAM", "wham", "XVID", "fmp4"}) {
    HIC h = ICOpen(ICTYPE_VIDEO, Fcc(code), ICMODE_QUERY);
    ASSERT_NE(h, nullptr) << code;
    ICINFO info;
    // ICGetInfo returns the number of bytes it filled, which must be the whole structure.
    EXPECT_EQ(ICGetInfo(h, &info, sizeof info), int32_t(sizeof info));
    if (std::string(code) == "XVID") {
      // The XVID alias keeps its own code in the reported handler rather than another code's.
      EXPECT_EQ(info.fccHandler, FourCC("XVID"));
    }
    EXPECT_EQ(ICClose(h), ICERR_OK);
  }
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, FourCC("DIB "), ICMODE_QUERY), nullptr);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, FourCC("QQQQ"), ICMODE_QUERY), nullptr);
  // What FFmpeg only decodes is described, but compresses nothing.
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, FourCC("H264"), ICMODE_COMPRESS), nullptr);
  // The same code that cannot open for compression still opens for a query, so it can be
  // described.
  HIC h = ICOpen(ICTYPE_VIDEO, FourCC("H264"), ICMODE_QUERY);
  ASSERT_NE(h, nullptr);
  ICINFO info;
  ASSERT_EQ(ICGetInfo(h, &info, sizeof info), int32_t(sizeof info));
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_NE(std::string(info.szDescription).find("H.264"), std::string::npos);
  Bitmap in(320, 240, 24);
  // Even a plain 24-bit 320 x 240 input is refused, since this entry compresses nothing.
  EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, in.P(), 0), ICERR_BADFORMAT);
  // A null block asks for the state size; FMP4 answers kVcmStateSize, this entry 0, meaning no
  // state.
  EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, 0, 0), 0);
  EXPECT_EQ(ICGetDefaultQuality(h), 0u);
  ICClose(h);
  // Although it opens for a query, it does not count as an existing compressor.
  EXPECT_FALSE(VideoCompressorExists(FourCC("H264")));
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, FourCC("DIB "), &info));
  // A null handle is refused before any message is handled.
  EXPECT_EQ(ICSendMessage(nullptr, ICM_ABOUT, 0, 0), ICERR_BADHANDLE);
}

TEST(Compressors, BoxesAndTheDefaults) {
  struct Case {
    const char* fcc;
    uint32_t quality;  // 0: not supported
    uint32_t keyRate;
    bool options;      // the encoder has options of its own to configure
  };
  // Expected defaults per code: quality 0 means the quality message is unsupported; key rate 1 as
  // for MJPG and HFYU means every frame is a key frame.
  for (Case c : {Case{"cvid", 7500, 15, true}, Case{"MSVC", 0, 15, false}, Case{"MJPG", 8500, 1, true},
                 Case{"HFYU", 0, 1, true}, Case{"FMP4", 7500, 120, true}, Case{"ZMBV", 0, 15, false}}) {
    HIC h = ICOpen(ICTYPE_VIDEO, Fcc(c.fcc), ICMODE_QUERY);
    // Codes not installed are skipped without a failure.
    if (h == nullptr) continue;
    // Every compressor has an about box; a configuration box when its
    // encoder has options. Nobody shows them here: no handlers are set.
    EXPECT_EQ(ICSendMessage(h, ICM_ABOUT, uintptr_t(-1), 1), ICERR_OK) << c.fcc;
    // The (-1, 1) parameter pair is the query form of these messages: it asks whether a box exists
    // without showing it.
    EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, uintptr_t(-1), 1), c.options ? ICERR_OK : ICERR_UNSUPPORTED)
        << c.fcc;
    // The show form needs handlers installed through SetVcmBoxHandlers; none are set here, so both
    // show requests are refused.
    EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, 0, 0), ICERR_UNSUPPORTED);
    EXPECT_EQ(ICSendMessage(h, ICM_ABOUT, 0, 0), ICERR_UNSUPPORTED);
    const std::string about = VcmAboutText(Fcc(c.fcc));
    EXPECT_NE(about.find("libavcodec "), std::string::npos) << about;
    EXPECT_NE(about.find("Licence: "), std::string::npos) << about;
    // Whether the encoder has options of its own decides whether a configuration box is offered.
    EXPECT_EQ(VcmCodecOptions(Fcc(c.fcc)).empty(), !c.options) << c.fcc;
    uint32_t q = 12345;
    // The last argument is the size of q, four bytes.
    intptr_t r = ICSendMessage(h, ICM_GETDEFAULTQUALITY, reinterpret_cast<uintptr_t>(&q), 4);
    EXPECT_EQ(r, c.quality ? ICERR_OK : ICERR_UNSUPPORTED) << c.fcc;
    // For codes without quality support the helper reports 0 even though the message itself is
    // refused.
    EXPECT_EQ(ICGetDefaultQuality(h), c.quality) << c.fcc;
    EXPECT_EQ(ICGetDefaultKeyFrameRate(h), c.keyRate) << c.fcc;
    // An unknown message number is refused rather than ignored.
    EXPECT_EQ(ICSendMessage(h, 0x4321, 0, 0), ICERR_UNSUPPORTED);
    ICClose(h);
  }
}

TEST(Compressors, QueryAcceptsThePictureFormatsEachTakes) {
  struct Case {
    const char* fcc;
    int32_t w, h;
    int bits;
    bool ok;
  };
  // Accepted and refused inputs per code, e.g. cvid takes 320 wide but not 322, MSVC takes only 16
  // bits and not width 318, HFYU takes odd sizes, FMP4 refuses width 321 and a width of 8192.
  const Case cases[] = {
      {"cvid", 320, 240, 24, true},  {"cvid", 320, 240, 8, true},  {"cvid", 320, 240, 16, true},
      {"cvid", 322, 240, 24, false}, {"MSVC", 320, 240, 16, true}, {"MSVC", 320, 240, 24, false},
      {"MSVC", 320, 240, 8, false},  {"MSVC", 318, 240, 16, false}, {"HFYU", 321, 241, 24, true},
      {"HFYU", 320, 240, 32, true},  {"FMP4", 321, 240, 24, false}, {"FMP4", 8192, 64, 24, false},
      {"ZMBV", 33, 17, 8, true},     {"MPNG", 31, 7, 16, true},     {"ULRG", 320, 240, 4, false},
      {"FFV1", 320, 240, 1, false},
  };
  for (const Case& c : cases) {
    HIC h = ICOpen(ICTYPE_VIDEO, Fcc(c.fcc), ICMODE_QUERY);
    if (h == nullptr) continue;
    Bitmap in(c.w, c.h, c.bits);
    // With no output format given, only the input is checked.
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, in.P(), 0), c.ok ? ICERR_OK : ICERR_BADFORMAT)
        << c.fcc << " " << c.w << "x" << c.h << "x" << c.bits;
    ICClose(h);
  }
  // Compressed or broken input is refused.
  HIC h = ICOpen(ICTYPE_VIDEO, FourCC("HFYU"), ICMODE_QUERY);
  ASSERT_NE(h, nullptr);
  // Input whose compression field is already a codec code is refused.
  Bitmap mjpg(320, 240, 24, FourCC("MJPG"));
  EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, mjpg.P(), 0), ICERR_BADFORMAT);
  // A width of 100000 is refused by query.
  Bitmap huge(100000, 240, 24);
  EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, huge.P(), 0), ICERR_BADFORMAT);
  // A null input pointer is refused rather than dereferenced.
  EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, 0, 0), ICERR_BADFORMAT);
  ICClose(h);
}

TEST(Compressors, GetFormatProposesTheDecodedDepthAndCodecData) {
  struct Case {
    const char* fcc;
    int bits;
    int outBits;
    bool extra;  // codec data after the header
  };
  // Depth in and proposed depth out, e.g. cvid 8 bits becomes 24 and FFV1 16 becomes 24; HFYU
  // appends codec data after the header.
  for (Case c : {Case{"cvid", 24, 24, false}, Case{"cvid", 8, 24, false}, Case{"MSVC", 16, 16, false},
                 Case{"HFYU", 24, 24, true}, Case{"ZMBV", 8, 8, false}, Case{"ZMBV", 16, 16, false},
                 Case{"MPNG", 8, 8, false}, Case{"FFV1", 16, 24, false}}) {
    HIC h = ICOpen(ICTYPE_VIDEO, Fcc(c.fcc), ICMODE_QUERY);
    if (h == nullptr) continue;
    Bitmap in(320, 240, c.bits);
    // A null output pointer asks only for the size of the proposed format.
    intptr_t size = ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, in.P(), 0);
    ASSERT_GE(size, 40) << c.fcc;
    // Sixteen guard bytes of 0xEE past the reported size reveal any write beyond it.
    std::vector<uint8_t> out(size_t(size) + 16, 0xEE);
    ASSERT_EQ(ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, in.P(), reinterpret_cast<uintptr_t>(out.data())),
              ICERR_OK);
    EXPECT_EQ(out[size_t(size)], 0xEE) << "nothing written past the size";
    BITMAPINFOHEADER o = GetInfoHeader(out.data());
    EXPECT_EQ(o.biWidth, 320);
    EXPECT_EQ(o.biHeight, 240);
    EXPECT_EQ(o.biBitCount, c.outBits) << c.fcc << " " << c.bits;
    EXPECT_EQ(o.biCompression, Fcc(c.fcc));
    // An 8-bit output carries a 1024-byte colour table; other depths carry none.
    size_t table = c.outBits == 8 ? 1024 : 0;
    if (c.extra) {
      // With codec data the block must exceed header plus table, e.g. more than 40 bytes for HFYU
      // at 24 bits.
      EXPECT_GT(size_t(size), 40 + table) << c.fcc;
    } else {
      EXPECT_GE(size_t(size), 40 + table) << c.fcc;
    }
    if (table) {
      // The table ends the block and must equal the input's palette.
      EXPECT_EQ(0, std::memcmp(out.data() + size - 1024, in.colours, 1024));
    }
    // The proposal passes the query with its output.
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, in.P(), reinterpret_cast<uintptr_t>(out.data())),
              ICERR_OK);
    // A width of 100 no longer matches the 320-wide input, so the query with this output must
    // fail.
    o.biWidth = 100;
    PutInfoHeader(out.data(), o);
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, in.P(), reinterpret_cast<uintptr_t>(out.data())),
              ICERR_BADFORMAT);
    // The worst-case frame size must exceed a raw 24-bit frame, 230400 bytes, even for 8- and
    // 16-bit input.
    EXPECT_GT(ICSendMessage(h, ICM_COMPRESS_GET_SIZE, in.P(), 0), 320 * 240 * 3);
    ICClose(h);
  }
}

TEST(Compressors, StateBlocksAreCheckedBeforeTheyAreTaken) {
  HIC h = ICOpen(ICTYPE_VIDEO, FourCC("FMP4"), ICMODE_QUERY);
  if (h == nullptr) GTEST_SKIP();
  // A null block returns the size of the state block.
  ASSERT_EQ(ICSendMessage(h, ICM_GETSTATE, 0, 0), kVcmStateSize);
  uint8_t block[kVcmStateSize];
  // A block smaller than the state is refused with ICERR_BADSIZE instead of being partly filled.
  EXPECT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), 8), ICERR_BADSIZE);
  ASSERT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), sizeof block), ICERR_OK);
  VcmState s;
  ASSERT_TRUE(GetVcmState(block, sizeof block, s));
  EXPECT_EQ(s.fcc, FourCC("FMP4"));
  // The FMP4 defaults, matching its row in the defaults test: quality 7500, a key frame every 120.
  EXPECT_EQ(s.quality, 7500);
  EXPECT_EQ(s.keyFrameEvery, 120);

  // Encodes a state and sends it; the result is kVcmStateSize when taken and 0 when refused.
  auto set = [&](const VcmState& st) {
    uint8_t b[kVcmStateSize];
    PutVcmState(b, st);
    return ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<uintptr_t>(b), sizeof b);
  };
  VcmState good = s;
  good.quality = 9000;
  good.effort = 7;
  EXPECT_EQ(set(good), kVcmStateSize);
  VcmState bad = good;
  // Quality 10001 is out of range; 9000 above was taken.
  bad.quality = 10001;
  EXPECT_EQ(set(bad), 0);
  bad = good;
  bad.fcc = FourCC("cvid");
  EXPECT_EQ(set(bad), 0) << "another compressor's state";
  bad = good;
  // A key-frame interval of 0 is refused.
  bad.keyFrameEvery = 0;
  EXPECT_EQ(set(bad), 0);
  uint8_t junk[kVcmStateSize] = {1, 2, 3};
  EXPECT_EQ(ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<uintptr_t>(junk), sizeof junk), 0);
  // Only 16 bytes of an otherwise valid block is refused.
  EXPECT_EQ(ICSendMessage(h, ICM_SETSTATE, reinterpret_cast<uintptr_t>(block), 16), 0) << "short";
  ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), sizeof block);
  ASSERT_TRUE(GetVcmState(block, sizeof block, s));
  // The refusals in between left the last accepted state, quality 9000 and effort 7, in place.
  EXPECT_EQ(s.quality, 9000) << "refused states change nothing";
  EXPECT_EQ(s.effort, 7);
  // A null block resets the state to the compressor's defaults.
  EXPECT_EQ(ICSendMessage(h, ICM_SETSTATE, 0, 0), ICERR_OK);
  ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), sizeof block);
  ASSERT_TRUE(GetVcmState(block, sizeof block, s));
  EXPECT_EQ(s.quality, 7500) << "reset to the defaults";
  // The XVID alias takes the same states.
  HIC x = ICOpen(ICTYPE_VIDEO, FourCC("XVID"), ICMODE_QUERY);
  uint8_t b[kVcmStateSize];
  PutVcmState(b, good);
  // The state carries FMP4's code, yet the XVID handle takes it.
  EXPECT_EQ(ICSendMessage(x, ICM_SETSTATE, reinterpret_cast<uintptr_t>(b), sizeof b), kVcmStateSize);
  ICClose(x);
  ICClose(h);
}

class CompressedStream : public testing::Test {
 protected:
  test::TempDir dir_;
  // Sums the per-packet sizes ffprobe lists for the first video stream; blank lines are skipped,
  // and std::stoll throws on a line that is not a number.
  int64_t VideoBytes(const std::string& name) {
    std::string s = test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
                              test::Quote(name));
    int64_t total = 0;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) total += std::stoll(line);
    return total;
  }
  // One character per packet, K when ffprobe's flags field starts with K and a dot otherwise, e.g.
  // "K...K...".
  std::string KeyFlags(const std::string& name) {
    std::string s = test::Run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                              test::Quote(name));
    std::string keys;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) keys += line[0] == 'K' ? 'K' : '.';
    return keys;
  }
};

TEST_F(CompressedStream, KeyFramesComeEveryNAndAreIndexed) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // MSVC is written at 16 bits since it accepts no other depth.
  for (const char* fcc : {"cvid", "FMP4", "ZMBV", "FFV1", "MSVC"}) {
    if (!VideoCompressorExists(Fcc(fcc))) continue;
    WriteSpec spec;
    spec.codec = Fcc(fcc);
    spec.bits = std::string(fcc) == "MSVC" ? 16 : 24;
    spec.frames = 12;
    spec.keyEvery = 4;
    std::string name = dir_ / "k.avi";
    ASSERT_EQ(test::WriteMovie(name, spec), AVIERR_OK);
    // Twelve frames with a key every 4 must give key packets at 0, 4 and 8.
    EXPECT_EQ(KeyFlags(name), "K...K...K...") << fcc;
  }
}

TEST_F(CompressedStream, QualityAndDataRateSteerTheSize) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (const char* fcc : {"cvid", "MJPG", "FMP4"}) {
    if (!VideoCompressorExists(Fcc(fcc))) continue;
    WriteSpec spec;
    spec.codec = Fcc(fcc);
    spec.width = 160;
    spec.height = 120;
    spec.frames = 10;
    spec.quality = 1000;
    std::string low = dir_ / "low.avi", high = dir_ / "high.avi";
    ASSERT_EQ(test::WriteMovie(low, spec), AVIERR_OK);
    spec.quality = 9500;
    ASSERT_EQ(test::WriteMovie(high, spec), AVIERR_OK);
    // The high-quality file must be more than a quarter larger: a 4000-byte low file needs a high
    // file above 5000 bytes.
    EXPECT_LT(VideoBytes(low) * 5 / 4, VideoBytes(high)) << fcc;
    auto a = test::ReadMovie(low), b = test::ReadMovie(high);
    auto want = test::TestFrame(160, 120, 24, 9);
    auto ref = test::RowsToBgr(want.data(), 160, 120, 24, nullptr);
    // On the last frame, index 9, the higher quality must gain over 1 dB; no palette is needed at
    // 24 bits.
    EXPECT_LT(test::Psnr(ref, a.pictures[9]) + 1, test::Psnr(ref, b.pictures[9])) << fcc;
  }
  // A data rate: 2 seconds at 12 kB/s (one-pass rate control on a short clip is rough).
  WriteSpec spec;
  spec.codec = FourCC("FMP4");
  spec.width = 160;
  spec.height = 120;
  spec.frames = 50;
  spec.bytesPerSecond = 12000;
  std::string name = dir_ / "rate.avi";
  ASSERT_EQ(test::WriteMovie(name, spec), AVIERR_OK);
  int64_t bytes = VideoBytes(name);
  // 2 seconds at 12000 bytes per second is 24000 bytes; anything between half and double passes.
  EXPECT_GT(bytes, 24000 / 2);
  EXPECT_LT(bytes, 24000 * 2);
}

TEST_F(CompressedStream, TheStateBlockSetsWhatTheOptionsLeaveOpen) {
  if (!test::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // Writes six frames through a compressed FMP4 stream whose state block carries one quality and a
  // key frame every 3, while the options carry another quality.
  auto write = [&](const std::string& name, int32_t stateQuality, uint32_t optionQuality) {
    PAVIFILE f = nullptr;
    PAVISTREAM raw = nullptr, v = nullptr;
    EXPECT_EQ(test::CreateWithVideo(name, 25, &f, &raw), AVIERR_OK);
    VcmState st;
    st.fcc = FourCC("FMP4");
    st.quality = stateQuality;
    st.keyFrameEvery = 3;
    uint8_t block[kVcmStateSize];
    PutVcmState(block, st);
    AVICOMPRESSOPTIONS o{};
    o.fccType = streamtypeVIDEO;
    o.fccHandler = FourCC("FMP4");
    // 0xFFFFFFFF in dwQuality is the default-quality value, so the state's quality applies
    // instead.
    o.dwQuality = optionQuality;
    o.dwFlags = AVICOMPRESSF_VALID;  // key frames left to the compressor
    o.lpParms = block;
    o.cbParms = sizeof block;
    EXPECT_EQ(AVIMakeCompressedStream(&v, raw, &o, nullptr), AVIERR_OK);
    std::vector<uint8_t> fmt = test::DibFormatBlock(160, 120, 24);
    // The input format must be set before any write.
    EXPECT_EQ(AVIStreamSetFormat(v, 0, fmt.data(), int32_t(fmt.size())), AVIERR_OK);
    for (int n = 0; n < 6; ++n) {
      auto rows = test::TestFrame(160, 120, 24, n);
      EXPECT_EQ(AVIStreamWrite(v, n, 1, rows.data(), int32_t(rows.size()), 0, nullptr, nullptr), AVIERR_OK);
    }
    // Streams are released before the file, the compressed stream before the raw one it writes to.
    AVIStreamRelease(v);
    AVIStreamRelease(raw);
    EXPECT_EQ(AVIFileRelease(f), AVIERR_OK);
  };
  std::string a = dir_ / "a.avi", b = dir_ / "b.avi", c = dir_ / "c.avi";
  write(a, 1000, 0xFFFFFFFFu);
  write(b, 9500, 0xFFFFFFFFu);
  write(c, 1000, 9500);  // the options win
  EXPECT_LT(VideoBytes(a) * 5 / 4, VideoBytes(b));
  // Options quality 9500 overrides the state's 1000, so c matches b byte for byte.
  EXPECT_EQ(VideoBytes(b), VideoBytes(c));
  // The state's interval of 3 sets the key frames, as the options leave key frames open.
  EXPECT_EQ(KeyFlags(a), "K..K..");
}

TEST_F(CompressedStream, WrongUseIsRefused) {
  std::string name = dir_ / "w.avi";
  PAVIFILE f = nullptr;
  PAVISTREAM raw = nullptr, v = nullptr;
  ASSERT_EQ(test::CreateWithVideo(name, 25, &f, &raw), AVIERR_OK);
  AVICOMPRESSOPTIONS o{};
  o.fccType = streamtypeVIDEO;
  o.fccHandler = FourCC("H264");
  // A code that ffmpeg only decodes has no compressor.
  EXPECT_EQ(AVIMakeCompressedStream(&v, raw, &o, nullptr), AVIERR_NOCOMPRESSOR);
  o.fccHandler = FourCC("MSVC");
  // Only the compressed-stream class, or a null class, is accepted as handler.
  EXPECT_EQ(AVIMakeCompressedStream(&v, raw, &o, &CLSID_AVIFile), AVIERR_UNSUPPORTED);
  ASSERT_EQ(AVIMakeCompressedStream(&v, raw, &o, &CLSID_AVICmpStream), AVIERR_OK);
  std::vector<uint8_t> f24 = test::DibFormatBlock(64, 48, 24);
  EXPECT_EQ(AVIStreamSetFormat(v, 0, f24.data(), int32_t(f24.size())), AVIERR_BADFORMAT)
      << "MS Video 1 takes 16 bits";
  std::vector<uint8_t> f16 = test::DibFormatBlock(64, 48, 16);
  auto rows = test::TestFrame(64, 48, 16, 0);
  // Writing before any format is set is refused.
  EXPECT_EQ(AVIStreamWrite(v, 0, 1, rows.data(), int32_t(rows.size()), 0, nullptr, nullptr), AVIERR_BADFORMAT);
  ASSERT_EQ(AVIStreamSetFormat(v, 0, f16.data(), int32_t(f16.size())), AVIERR_OK);
  // 100 bytes is less than one 64 x 48 16-bit frame, 6144 bytes.
  EXPECT_EQ(AVIStreamWrite(v, 0, 1, rows.data(), 100, 0, nullptr, nullptr), AVIERR_BADSIZE);
  int32_t samples = 0, bytes = 0;
  ASSERT_EQ(AVIStreamWrite(v, 0, 1, rows.data(), int32_t(rows.size()), 0, &samples, &bytes), AVIERR_OK);
  EXPECT_EQ(samples, 1);
  EXPECT_GT(bytes, 0);
  // The stream reads its input format back; the file stream holds the output one.
  int32_t size = 0;
  AVIStreamReadFormat(v, 0, nullptr, &size);
  // 40 bytes: the 16-bit input header with no colour table.
  EXPECT_EQ(size, 40);
  AVIStreamReadFormat(raw, 0, nullptr, &size);
  std::vector<uint8_t> out(static_cast<size_t>(size));
  AVIStreamReadFormat(raw, 0, out.data(), &size);
  // The file stream under it holds the compressed format, carrying the MSVC code.
  EXPECT_EQ(GetInfoHeader(out.data()).biCompression, FourCC("MSVC"));
  AVISTREAMINFO si{};
  AVIStreamInfo(v, &si, sizeof si);
  EXPECT_EQ(si.fccHandler, FourCC("MSVC"));
  // The single accepted write gives a length of one frame.
  EXPECT_EQ(si.dwLength, 1u);
  EXPECT_EQ(AVIStreamRelease(v), AVIERR_OK);
  EXPECT_EQ(AVIStreamRelease(raw), AVIERR_OK);
  EXPECT_EQ(AVIFileRelease(f), AVIERR_OK);
}

}  // namespace
}  // namespace zelo

namespace zelo::vfw {
namespace {

// Strips in the first Cinepak frame encoded with the given state.
int CinepakStrips(const VcmState& state) {
  uint8_t block[kVcmStateSize];
  PutVcmState(block, state);
  AVICOMPRESSOPTIONS o{};
  o.fccType = streamtypeVIDEO;
  o.fccHandler = FourCC("cvid");
  // 7500 is cvid's default quality.
  o.dwQuality = 7500;
  o.lpParms = block;
  o.cbParms = sizeof block;
  const std::vector<uint8_t> format = test::DibFormatBlock(320, 240, 24);
  HRESULT r = 0;
  // Returns null when the encoder cannot be opened, which gives -1.
  auto enc = VideoEncoder::Open(o, format.data(), format.size(), 1, 25, &r);
  if (enc == nullptr) return -1;
  const auto rows = test::TestFrame(320, 240, 24, 0);
  std::vector<uint8_t> sample;
  // Only the first packet is kept; later ones are ignored.
  enc->Encode(rows.data(), int64_t(rows.size()), [&](const uint8_t* d, int32_t n, bool) {
    if (sample.empty()) sample.assign(d, d + n);
    return HRESULT(0);
  });
  // Flushing catches the first packet if Encode delivered none; its bytes 8 and 9 give the count,
  // e.g. 0x00 0x03 is 3.
  enc->Flush([&](const uint8_t* d, int32_t n, bool) {
    if (sample.empty()) sample.assign(d, d + n);
    return HRESULT(0);
  });
  // Frame header: flags, 24-bit length, width, height, strip count (big-endian).
  return sample.size() >= 10 ? sample[8] << 8 | sample[9] : -1;
}

TEST(Compressors, ConfiguredOptionsAreKeptInTheStateAndReachTheEncoder) {
  if (!VideoCompressorExists(FourCC("cvid"))) GTEST_SKIP();
  std::string offered;
  // The configure handler records the options it is offered and returns the new ones; returning
  // true accepts the box.
  SetVcmBoxHandlers(nullptr, [&](FOURCC, std::string& options) {
    offered = options;
    options = "max_strips=1:min_strips=1";
    return true;
  });
  HIC h = ICOpen(ICTYPE_VIDEO, FourCC("cvid"), ICMODE_QUERY);
  ASSERT_NE(h, nullptr);
  // With a handler set, the show form of ICM_CONFIGURE runs it; no options were kept before, so it
  // is offered an empty string.
  EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, 0, 0), ICERR_OK);
  EXPECT_EQ(offered, "");
  uint8_t block[kVcmStateSize];
  ASSERT_EQ(ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), sizeof block), ICERR_OK);
  VcmState s;
  ASSERT_TRUE(GetVcmState(block, sizeof block, s));
  EXPECT_EQ(s.options, "max_strips=1:min_strips=1");
  // What the encoder refuses is not kept.
  SetVcmBoxHandlers(nullptr, [&](FOURCC, std::string& options) {
    offered = options;
    // The encoder refuses 99 strips, so these options are not kept.
    options = "max_strips=99";
    return true;
  });
  EXPECT_EQ(ICSendMessage(h, ICM_CONFIGURE, 0, 0), ICERR_OK);
  // The handler is offered the options currently kept.
  EXPECT_EQ(offered, "max_strips=1:min_strips=1");
  ICSendMessage(h, ICM_GETSTATE, reinterpret_cast<uintptr_t>(block), sizeof block);
  ASSERT_TRUE(GetVcmState(block, sizeof block, s));
  EXPECT_EQ(s.options, "max_strips=1:min_strips=1");
  ICClose(h);
  // Clearing the handlers keeps later tests from showing boxes.
  SetVcmBoxHandlers(nullptr, nullptr);
  // VcmCheckOptions returns an empty string for options the encoder takes and a message otherwise.
  EXPECT_NE(VcmCheckOptions(FourCC("cvid"), "no_such_option=1"), "");
  EXPECT_NE(VcmCheckOptions(FourCC("cvid"), "max_strips=0"), "");
  EXPECT_EQ(VcmCheckOptions(FourCC("cvid"), "max_strips=2"), "");

  // The encoder writes what the options say: one strip, or three.
  EXPECT_EQ(CinepakStrips(s), 1);
  s.options = "min_strips=3:max_strips=3";
  EXPECT_EQ(CinepakStrips(s), 3);
  // Old 32-byte blocks without options are still taken.
  uint8_t old[32];
  PutVcmState(block, s);
  std::memcpy(old, block, 32);
  old[4] = 1;
  old[6] = 32;
  old[7] = 0;
  VcmState o;
  ASSERT_TRUE(GetVcmState(old, sizeof old, o));
  EXPECT_EQ(o.fcc, FourCC("cvid"));
  EXPECT_EQ(o.options, "");
  // A text without its terminator is refused.
  std::memset(block + 32, 'a', kVcmStateSize - 32);
  EXPECT_FALSE(GetVcmState(block, sizeof block, o));
}

}  // namespace
}  // namespace zelo::vfw
