// ZeloGetFormats: the library's formats as hosts and the zelo program list
// them, in agreement with the extension search the other exports use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/ffbasic.h"
#include "zelo/zelo.h"

namespace zelo {
namespace {

std::vector<ZeloFormatInfo> AllFormats() {
  const int32_t count = ZeloGetFormats(nullptr, 0);
  std::vector<ZeloFormatInfo> infos(size_t(count > 0 ? count : 0));
  EXPECT_EQ(ZeloGetFormats(infos.data(), count), count);
  return infos;
}

std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

const ZeloFormatInfo* Find(const std::vector<ZeloFormatInfo>& all, int32_t id) {
  for (const ZeloFormatInfo& f : all)
    if (f.id == id) return &f;
  return nullptr;
}

// Rows where what a format is read and written as differs from its table
// row: unmatchable entries left out, MPEG audio read under the MPEG id,
// the extension a new file gets put first.
TEST(FormatList, SaysWhatTheTablesSelect) {
  const struct {
    int32_t id;
    const char* name;
    const char* reads;
    const char* writes;
    int32_t readCaps, writeCaps;
  } cases[] = {
      {1, "tga", ".tga", ".tga", 0x09, 0x09},
      {4, "gif", ".gif .giff", "", 0x0B, 0},
      {8, "jpeg", ".jpg .jpeg .jif .jfif .jpe", ".jpg .jpeg", 0x09, 0x09},
      {11, "mpeg", ".mpg .mpeg .m1v .m2v .mpe .mp3 .mpa .mp2", ".mpg .mpeg .m1v .m2v", 0x1A, 0x1A},
      {13, "sgi", ".rgb .rgba .bw .sgi", ".sgi .rgb", 0x09, 0x09},
      {15, "pnm", ".pnm .ppm .pgm .pbm .pam", ".ppm .pnm", 0x09, 0x09},
      {16, "bay", ".bay", "", 0x09, 0},
      {18, "mp2", "", ".mp2", 0, 0x14},
      {19, "ogg", ".ogg", ".ogg", 0x14, 0x14},
  };
  const std::vector<ZeloFormatInfo> all = AllFormats();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZeloFormatInfo* f = Find(all, c.id);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, c.name);
    EXPECT_STREQ(f->readExtensions, c.reads);
    EXPECT_STREQ(f->writeExtensions, c.writes);
    EXPECT_EQ(f->readCaps, c.readCaps);
    EXPECT_EQ(f->writeCaps, c.writeCaps);
  }
  EXPECT_STREQ(Find(all, 3)->description, "Windows bitmap");
  EXPECT_STREQ(Find(all, 19)->description, "Ogg Vorbis sound");
}

// Every format once, by id, with a name and a description; every extension
// listed selects the format it is listed under, and every written format
// and extension of the tables is listed.
TEST(FormatList, AgreesWithTheExtensionSearch) {
  const std::vector<ZeloFormatInfo> all = AllFormats();
  ASSERT_GE(all.size(), 19u);
  std::set<std::string> names;
  for (size_t i = 0; i < all.size(); ++i) {
    const ZeloFormatInfo& f = all[i];
    SCOPED_TRACE(f.name);
    if (i > 0) {
      EXPECT_LT(all[i - 1].id, f.id);
    }
    EXPECT_TRUE(names.insert(f.name).second);
    EXPECT_GT(std::strlen(f.description), 0u);
    EXPECT_TRUE(f.readCaps != 0 || f.writeCaps != 0);
    EXPECT_EQ(f.readCaps == 0, Words(f.readExtensions).empty());
    EXPECT_EQ(f.writeCaps == 0, Words(f.writeExtensions).empty());
    for (const std::string& ext : Words(f.readExtensions)) EXPECT_EQ(FFGetID("a/b" + ext, FF_TABLE_READ), f.id) << ext;
    for (const std::string& ext : Words(f.writeExtensions)) EXPECT_EQ(ZeloGetFileFmtID(("out" + ext).c_str()), f.id) << ext;
    if (f.readCaps != 0) {
      EXPECT_EQ(FFGetCaps(f.id, FF_TABLE_READ), f.readCaps);
    }
    if (f.writeCaps != 0) {
      EXPECT_EQ(FFGetCaps(f.id, FF_TABLE_WRITE), f.writeCaps);
    }
  }
  for (int32_t t : {FF_TABLE_READ, FF_TABLE_WRITE})
    for (int32_t i = 0; i < FFTableSize(t); ++i) {
      const QffDesc row = FFTableRow(t, i);
      const ZeloFormatInfo* f = Find(all, row.id);
      ASSERT_NE(f, nullptr) << row.description;
      const std::vector<std::string> listed = Words(t == FF_TABLE_READ ? f->readExtensions : f->writeExtensions);
      EXPECT_FALSE(listed.empty()) << row.description;
      // Each extension of the row that a file name can select it by.
      std::string exts = row.exts;
      for (size_t at = exts.find('.'); at != std::string::npos;) {
        const size_t next = exts.find('.', at + 1);
        const std::string ext = exts.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
        if (FFGetID("x" + ext, t) == row.id) {
          EXPECT_NE(std::find(listed.begin(), listed.end(), ext), listed.end()) << ext;
        }
      }
    }
}

TEST(FormatList, FillsOnlyWhatTheHostGives) {
  const int32_t total = ZeloGetFormats(nullptr, 0);
  ErrorInfo e;
  ZeloGetLastError(&e);
  EXPECT_EQ(e.Result, RES_OK);

  ZeloFormatInfo two[3];
  std::memset(two, 0x5A, sizeof two);
  EXPECT_EQ(ZeloGetFormats(two, 2), total);
  EXPECT_EQ(two[0].id, 1);
  EXPECT_EQ(two[1].id, 2);
  EXPECT_EQ(two[2].id, 0x5A5A5A5A);  // left alone

  EXPECT_EQ(ZeloGetFormats(two, -1), 0);
  ZeloGetLastError(&e);
  EXPECT_EQ(e.Result, RES_ERROR);
  EXPECT_EQ(e.Category, ERR_GEN);
  EXPECT_EQ(e.Code, 1);
  ZeloClearError();

  EXPECT_EQ(ZeloGetFormats(nullptr, 3), 0);
  ZeloGetLastError(&e);
  EXPECT_EQ(e.Result, RES_EXCEPTION);
  ZeloClearError();
}

}  // namespace
}  // namespace zelo
