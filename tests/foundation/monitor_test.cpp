/*
 * Checks the monitor that runs code in frames. Routine opens a frame with a path name; an error
 * raised inside unwinds frames and releases the blocks and files acquired since each frame's mark.
 * The unwinding stops at a frame marked to keep the error, or else reaches api::FramedStatus,
 * which turns it into a result code. ProtectedKeep and MonKeepNext mark keeping frames. The
 * fixture expects frame depth 0 and the starting block and file counts after every test, so a leak
 * during unwinding fails it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "api/frame.h"
#include "foundation/basic.h"
#include "foundation/errors.h"
#include "foundation/monitor.h"
#include "support/trace_capture.h"

namespace zelo {
namespace {

class MonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    blocks_ = MemCount();
    files_ = FCount();
  }
  void TearDown() override {
    EXPECT_EQ(MonDepth(), 0);
    EXPECT_EQ(MemCount(), blocks_);
    EXPECT_EQ(FCount(), files_);
    ErrClear();
  }
  int32_t blocks_ = 0, files_ = 0;
};

TEST_F(MonitorTest, PathIsOnlyKeptWhileTracing) {
  {
    // Outside tracing, PathScope records nothing. Under a TraceCapture the path grows up to
    // kPathMax and stays there for deeper scopes, and names join with colons.
    PathScope a("Unit.A");
    EXPECT_EQ(PathDepth(), 0);
  }
  test::TraceCapture trace;
  std::vector<std::unique_ptr<PathScope>> scopes;
  for (int i = 0; i < kPathMax + 1; ++i) scopes.push_back(std::make_unique<PathScope>("Unit.Deep"));
  EXPECT_EQ(PathDepth(), kPathMax);
  scopes.clear();
  EXPECT_EQ(PathDepth(), 0);
  {
    PathScope a("Unit.A");
    PathScope b("Unit.B");
    EXPECT_EQ(PathText(), "Unit.A:Unit.B");
  }
}

// Three nested routines, each with a frame and a block of its own; the
// innermost fails.
void Level(int depth, std::vector<void*>& blocks) {
  // Each level takes a block tagged with its depth. At depth 2, opening a missing file raises file
  // error 1, so no level should reach the failure line.
  Routine("Test.Level", [&] {
    _memalloc_(&blocks[depth], 32, depth, MEM_BLOCK, "Test.Level.block");
    if (depth == 2) {
      int32_t h = 0;
      FOpen(h, "/nonexistent/zelo/x.bin", FM_READ);
    } else {
      Level(depth + 1, blocks);
    }
    ADD_FAILURE() << "the error should have unwound level " << depth;
  });
}

TEST_F(MonitorTest, ErrorThreeFramesDeepUnwindsAllAndReachesTheExport) {
  std::vector<void*> blocks(3, nullptr);
  // No frame keeps the error, so it unwinds all three levels and FramedStatus returns RES_ERROR
  // with file error 1, every block released.
  int32_t result = api::FramedStatus("zelomain.TestDeep", [&] { Level(0, blocks); });
  EXPECT_EQ(result, RES_ERROR);
  EXPECT_EQ(Api().info.Category, ERR_FILE);
  EXPECT_EQ(Api().info.Code, 1);
  EXPECT_EQ(MemCount(), blocks_) << "every frame released its block";
}

TEST_F(MonitorTest, KeepingFrameStopsTheErrorAndTheRoutineGoesOn) {
  void* outer = nullptr;
  bool continued = false;
  Routine("Test.Outer", [&] {
    _memalloc_(&outer, 16, 1, MEM_BLOCK, "Test.Outer.block");
    // MonKeepNext marks the inner frame to keep the error: that frame releases its own block, the
    // error stays readable, and the outer routine goes on. Raising code 0 at the end leaves no
    // pending error, as the last check shows.
    MonKeepNext();
    Routine("Test.Inner", [&] {
      void* inner = nullptr;
      _memalloc_(&inner, 16, 2, MEM_BLOCK, "Test.Inner.block");
      ErrRaise(ERR_IMG, 9, 3);
    });
    continued = true;
    EXPECT_EQ(ErrCategory(), ERR_IMG);
    EXPECT_EQ(ErrCode(), 9);
    EXPECT_EQ(MemCount(), blocks_ + 1) << "only the inner frame's block went";
    MemFree(&outer);
    ErrRaise(ERR_IMG, 0, 4);
  });
  EXPECT_TRUE(continued);
  EXPECT_TRUE(ErrNone());
}

TEST_F(MonitorTest, UnwindingClearsOwnerFieldsThatHeldReleasedBlocks) {
  struct Record {
    void* pixels;
  };
  auto* rec = new Record{nullptr};
  void* kept = nullptr;
  _memalloc_(&kept, 8, 1, MEM_BLOCK, "Test.Kept");
  // Unwinding nulls the field that held a released block, here a field inside a heap record; the
  // block taken before the frame is untouched.
  ProtectedKeep([&] {
    _memalloc_(&rec->pixels, 64, 2, MEM_BLOCK, "Test.Record.pixels");
    ErrRaise(ERR_IMG, 9, 3);
  });
  EXPECT_EQ(rec->pixels, nullptr) << "no dangling address left in the record";
  EXPECT_NE(kept, nullptr) << "blocks from before the frame stay";
  MemFree(&kept);
  delete rec;
}

// A step that releases a block older than its frame and then fails must
// still release every block it acquired, at any depth: the table's last
// entry must not be moved below a frame's mark.
TEST_F(MonitorTest, ReleasingAnOlderBlockInsideAFrameLeavesNothingOfAFailingFrame) {
  struct Case {
    const char* name;
    int olderFreed;   // which of the three older blocks the inner step releases
    bool nested;      // the inner step runs inside an outer frame with a block of its own
  };
  for (const Case& c : {Case{"first older block", 0, false}, Case{"middle older block", 1, false},
                        Case{"last older block", 2, false}, Case{"first, under an outer frame", 0, true},
                        Case{"last, under an outer frame", 2, true}}) {
    SCOPED_TRACE(c.name);
    void* older[3] = {};
    for (auto& b : older) _memalloc_(&b, 24, 1, MEM_BLOCK, "Test.Older");
    void* outer = nullptr;
    void* inner[3] = {};
    const auto step = [&] {
      MonKeepNext();
      Routine("Test.Step", [&] {
        _memalloc_(&inner[0], 40, 2, MEM_BLOCK, "Test.Step.a");
        _memalloc_(&inner[1], 40, 3, MEM_BLOCK, "Test.Step.b");
        MemFree(&older[c.olderFreed]);
        _memalloc_(&inner[2], 40, 4, MEM_BLOCK, "Test.Step.c");
        ErrRaise(ERR_IMG, 9, 5);
      });
      EXPECT_EQ(ErrCode(), 9);
      for (void* b : inner) EXPECT_EQ(b, nullptr) << "a block of the failed step was kept";
    };
    if (c.nested) {
      ProtectedKeep([&] {
        _memalloc_(&outer, 16, 6, MEM_BLOCK, "Test.Outer");
        step();
        EXPECT_TRUE(MemIsTracked(&outer)) << "the outer frame's block survives the inner failure";
        // Inside the outer frame three blocks remain: the two older ones still held and the outer
        // frame's own.
        EXPECT_EQ(MemCount(), blocks_ + 3);
        ErrRaise(ERR_IMG, 4, 7);
      });
      EXPECT_EQ(outer, nullptr) << "the outer frame's own failure releases its block";
    } else {
      step();
    }
    EXPECT_EQ(MemCount(), blocks_ + 2) << "only the two older blocks still held remain";
    for (int i = 0; i < 3; ++i) {
      if (i == c.olderFreed) continue;
      EXPECT_TRUE(MemIsTracked(&older[i]));
      MemFree(&older[i]);
    }
    ErrClear();
  }
}

TEST_F(MonitorTest, FaultInsideAFrameBecomesCategoryThree) {
  ProtectedKeep([] {
    Routine("Test.Divide", [] {
      volatile int32_t zero = 0;
      // CheckedDiv faults on the zero divisor; inside a frame the fault becomes an ERR_EXCEPT
      // error with code MAX_CODE.
      CheckedDiv(1, zero);
    });
  });
  EXPECT_EQ(ErrCategory(), ERR_EXCEPT);
  EXPECT_EQ(ErrCode(), MAX_CODE);
  EXPECT_EQ(ErrText(ERR_EXCEPT, MAX_CODE), "Division by zero");
}

TEST_F(MonitorTest, FaultOutsideAnyFrameGivesResult999) {
  int32_t result = api::FramedStatus("zelomain.TestNull", [] {
    int* p = nullptr;
    *CheckPtr(p) = 1;
  });
  // A fault with no pending error and no routine frame gives RES_EXCEPTION and category 0, shown
  // as "Unknown error.".
  EXPECT_EQ(result, RES_EXCEPTION);
  ErrorInfo info = Api().info;
  EXPECT_EQ(info.Category, 0);
  EXPECT_EQ(ResultText(info), "Unknown error.");
}

TEST_F(MonitorTest, FaultWithAPendingErrorGivesResult1000) {
  int32_t result = api::FramedStatus("zelomain.TestPending", [] {
    ErrRaise(ERR_SND, 4, 1);  // no frame: stays pending
    ThrowFault("Access violation");
  });
  // With an error pending, the fault reports RES_ERROR and the pending error's category.
  EXPECT_EQ(result, RES_ERROR);
  EXPECT_EQ(Api().info.Category, ERR_SND);
}

TEST_F(MonitorTest, CleanupRunsOnceWhenTheFrameUnwinds) {
  int runs = 0;
  ProtectedKeep([&] {
    // The cleanup runs when the frame unwinds, exactly once.
    MonSetCleanup([&] { ++runs; });
    ErrRaise(ERR_GEN, 2, 1);
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ErrCode(), 2);
}

TEST_F(MonitorTest, MonFailLeavesWithoutAnErrorAndLaterErrorsStillUnwind) {
  bool after = false;
  bool unwound = true;
  ProtectedKeep([&] {
    // MonFail leaves the routine with no error set; a later error in the keeping frame still
    // unwinds, so unwound stays true.
    Routine("Test.Quiet", [] { MonFail(); });
    after = true;
    EXPECT_TRUE(ErrNone());
    void* p = nullptr;
    _memalloc_(&p, 8, 1, MEM_BLOCK, "Test.Later");
    ErrRaise(ERR_IMG, 4, 2);
    unwound = false;
  });
  EXPECT_TRUE(after);
  EXPECT_TRUE(unwound) << "an error after a quiet exit must still unwind";
  EXPECT_EQ(ErrCode(), 4);
}

// Opens frames until the monitor refuses one.
void Nest(int& depth) {
  // Each call opens one more frame and recurses without end, so only the monitor's refusal at
  // kFrameMax frames, as ERR_GEN error 1, stops it.
  Routine("Test.Nest", [&] {
    ++depth;
    Nest(depth);
  });
}

TEST_F(MonitorTest, TooManyFramesRaiseAnErrorInsteadOfEndingTheProcess) {
  int depth = 0;
  int32_t result = api::FramedStatus("zelomain.TestNest", [&] { Nest(depth); });
  EXPECT_EQ(depth, kFrameMax);
  EXPECT_EQ(result, RES_ERROR);
  EXPECT_EQ(Api().info.Category, ERR_GEN);
  EXPECT_EQ(Api().info.Code, 1);
}

TEST_F(MonitorTest, FileErrorInAFrameTracesAndReleases) {
  test::TraceCapture trace;
  test::TempDir dir;
  std::string name = dir / "missing.bmp";
  std::string keep = dir / "keep.bin";
  int32_t result = api::FramedStatus("zelomain.ZeloTest", [&] {
    Routine("ConForm.ImgLoad", [&] {
      void* buf = nullptr;
      _memalloc_(&buf, 100, 1, MEM_BLOCK, "ConForm.ImgLoad.buf");
      int32_t h = 0;
      // keep.bin is created inside the frame and must be closed by the unwinding, which the
      // fixture's file count checks.
      FOpen(h, keep, FM_CREATE);
      FOpen(h, name, FM_READ);
    });
  });
  EXPECT_EQ(result, RES_ERROR);
  EXPECT_EQ(Api().info.Category, ERR_FILE);
  EXPECT_EQ(Api().info.Code, 1);
  EXPECT_EQ(ResultText(Api().info), "Cannot open file: " + name);
  auto lines = trace.Lines();
  // The trace shows the error line, then a path line from the export through the routine down to
  // Basic.FOpen, then the memory section.
  auto at = std::find(lines.begin(), lines.end(), "!6:1;\"Cannot open file: " + name + "\"");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ((at + 1)->rfind("@zelomain.ZeloTest:ConForm.ImgLoad:Basic.FOpen;", 0), 0u) << *(at + 1);
  EXPECT_EQ(*(at + 2), "#Physical memory:");
}

}  // namespace
}  // namespace zelo
