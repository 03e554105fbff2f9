#include <gtest/gtest.h>

#include "api/library.h"
#include "foundation/common.h"
#include "foundation/errors.h"
#include "platform/ui.h"

namespace {

// Every test starts without an error left pending by the one before: a
// call that raises nothing of its own would report it as its outcome.
class FreshErrorState : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    zelo::ErrClear();
    zelo::ErrWarnClear();
    zelo::ErrDamageClear();
    zelo::Api().info = ErrorInfo{RES_OK, 0, 0};
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  zelo::LibraryInit();
  testing::UnitTest::GetInstance()->listeners().Append(new FreshErrorState);
  // Message boxes never block a test run.
  zelo::ui::SetMessageBoxHandler([](const std::string&, const std::string&, zelo::ui::Icon) {});
  return RUN_ALL_TESTS();
}
