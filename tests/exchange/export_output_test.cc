// The export's output file: written through a temporary file, and a return to an earlier
// place (a registry read again) that reaches back into what was already written.
#include <gtest/gtest.h>

#include "exchange/export_fixture.h"
#include "exchange/export_output.h"

namespace kestrel::exchange {
namespace {

TEST(ExportOutput, ARewindIntoWrittenBytesCutsTheFileThere) {
  testing::TestDir dir;
  const std::string path = dir.file("out.csv");
  std::string error;
  auto out = ExportOutput::to_file(posix_env(), path, &error);
  ASSERT_NE(out, nullptr) << error;
  const std::string a(std::size_t{1} << 20, 'a'), b((std::size_t{1} << 20) + 7, 'b');
  out->text().append(a);
  out->spill();
  const std::uint64_t mark = out->mark();
  out->text().append(b);
  out->spill();  // the b's reach the file
  out->rewind(mark);
  out->text().append("c");
  EXPECT_FALSE(std::filesystem::exists(path));  // only the temporary file so far
  ASSERT_TRUE(out->finish(&error)) << error;
  ASSERT_TRUE(out->commit(&error)) << error;
  EXPECT_EQ(testing::read_file(path), a + "c");
  EXPECT_EQ(testing::files_in(dir.path()), std::vector<std::string>{"out.csv"});
}

TEST(ExportOutput, AnOutputNeverCommittedLeavesNothing) {
  testing::TestDir dir;
  std::string error;
  {
    auto out = ExportOutput::to_file(posix_env(), dir.file("out.csv"), &error);
    ASSERT_NE(out, nullptr) << error;
    out->text().append("half");
    ASSERT_TRUE(out->finish(&error)) << error;
  }
  EXPECT_EQ(testing::files_in(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrel::exchange
