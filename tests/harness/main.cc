// The tests' main program: GoogleTest, and after each failed assertion the screen of the
// station under test, so that a failing screen test shows what the user would have seen.
#include <gtest/gtest.h>

#include <cstdio>

#include "harness/failure_screen.h"

namespace kestrel::testing {

std::function<std::string()>& failure_screen() {
  static std::function<std::string()> source;
  return source;
}

namespace {

class PrintScreenOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || !failure_screen()) return;
    std::printf("The screen at the failure:\n%s", failure_screen()().c_str());
  }
};

}  // namespace
}  // namespace kestrel::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(
      new kestrel::testing::PrintScreenOnFailure);
  return RUN_ALL_TESTS();
}
