/*
 * Runs the report viewer READ_EM on small hand-written report text files and checks what the
 * screen holds at each wait for a key. A test records the bytes, queues its keys, then calls
 * READ_EM, which takes the keys as it goes; the file and the whole key script must therefore be in
 * place before the call. The idle procedure copies the screen at each wait, so the tests can
 * compare earlier screenfuls after the viewer has returned. They also check that the viewer
 * removes the file, whether the text was read to its end or left early.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness/station_run.h"
#include "reports/engine.h"
#include "reports/reports.h"

namespace kestrel {
namespace {

using namespace keys;
using testing::row_text;

// A station with a recorded report text file; the idle procedure writes a clock line on
// row 25 and notes the screen at every key wait of the viewer.
struct ViewerRun : testing::StationRun {
  // The clock text is written before the screen is copied, so copy 0 holds "clock 1" and copy 1
  // "clock 2". The idle procedure keeps a pointer to this object, which must therefore stay where
  // it was built.
  ViewerRun() {
    path = reports::report_text_file(st);
    st.screen.set_idle([this] {
      st.screen.show_text(25, 1, "clock " + std::to_string(waits.size() + 1));
      waits.push_back(st.screen.cells());
    });
  }
  // Binary mode keeps CR, LF and ^Z exactly as given. The temporary stream closes at the end of
  // the statement, so the file is complete when the viewer opens it.
  void record(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  // A key typed while the viewer waits (long enough for the idle procedure to run once).
  void key(Key k) {
    keyboard.wait(20);
    keyboard.type(k);
  }
  // Waits count from 0 and rows from 1; a wait that never happened throws instead of reading past
  // the vector.
  [[nodiscard]] std::string row(std::size_t wait, int r) const {
    return row_text(waits.at(wait), r);
  }
  [[nodiscard]] bool file_exists() const { return std::filesystem::exists(path); }

  std::string path;
  std::vector<CellBuffer> waits;
};

std::string padded(const std::string& s) {
  // The text must have at most 80 characters: the subtraction is unsigned and would wrap to a huge
  // count.
  return s + std::string(80 - s.size(), ' ');
}

TEST(Viewer, ReadsLinesAsTheReportTextFileHoldsThem) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;  // rows 1... at the last wait; the rest blank
  };
  const Case cases[] = {
      {"a CR goes back to column 1 without clearing", "abcdef\rXY\nsecond\n", {"XYcdef", "second"}},
      {"a 300-character line is one line, shown to column 80",
       std::string(255, 'a') + std::string(45, 'b') + "\nnext\n",
       {std::string(80, 'a'), "next"}},
      {"a CR after 300 characters still goes back to column 1",
       std::string(300, 'a') + "\rZ\n",
       {"Z" + std::string(79, 'a')}},
      {"^Z ends the text", "one\ntwo\x1Athree\nfour\n", {"one", "two"}},
      {"a last line without LF is shown", "one\ntwo", {"one", "two"}},
      {"an empty line is a lone LF", "a\n\nb\n", {"a", "", "b"}},
      {"the form feed of the last page stays in column 1 of the last line",
       "PAGE   1\r\n\r\f\r",
       {"PAGE   1", "\f"}},
      {"the next page's header overwrites a page's form feed",
       "PAGE   1\r\n\r\f\rHeader\n",
       {"PAGE   1", "Header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewerRun r;
    r.record(c.bytes);
    // The first key is taken before any text shows, the second after the only screenful; hence
    // wait 0 is blank and wait 1 holds the rows.
    r.key(' ');
    r.key(' ');
    READ_EM(r.st);
    EXPECT_TRUE(r.keyboard.done());
    ASSERT_EQ(r.waits.size(), 2u);
    // Stops at 23 because rows 24 and 25 hold the prompt bar and the clock.
    for (int row = 1; row <= 23; ++row) {
      EXPECT_EQ(r.row(0, row), std::string(80, ' ')) << "before the first key, row " << row;
      const std::string want = row <= static_cast<int>(c.rows.size())
                                   ? c.rows[static_cast<std::size_t>(row - 1)]
                                   : std::string();
      EXPECT_EQ(r.row(1, row), padded(want)) << "row " << row;
    }
    EXPECT_FALSE(r.file_exists());
  }
}

TEST(Viewer, ShowsThePromptBarAndTheClockLineWhileItWaits) {
  ViewerRun r;
  r.record("line\n");
  r.key(' ');
  r.key(' ');
  READ_EM(r.st);
  ASSERT_EQ(r.waits.size(), 2u);
  const CellBuffer& w = r.waits[0];
  EXPECT_EQ(row_text(w, 24),
            padded("Press any key to continue" + std::string(39, ' ') + "Ctrl-Esc to Exit"));
  for (int col : {1, 30, 65, 80}) {
    EXPECT_EQ(testing::colour_at(w, 24, col), screen::attr(screen::kBlack, screen::kCyan));
  }
  EXPECT_EQ(testing::colour_at(w, 1, 1), screen::attr(screen::kLightCyan, screen::kBlack));
  EXPECT_EQ(row_text(w, 25, 1, 7), "clock 1");
  EXPECT_EQ(row_text(r.waits[1], 25, 1, 7), "clock 2");
}

TEST(Viewer, ShowsTwentyThreeLinesPerKey) {
  ViewerRun r;
  std::string bytes;
  for (int n = 1; n <= 50; ++n)
    bytes += "line " + std::to_string(n) + "\r\n";
  r.record(bytes);
  // 50 lines make screenfuls of 23, 23 and 4; with the key before the first, that is four keys,
  // and wait k shows screenful k.
  for (int k = 0; k < 4; ++k)
    r.key(' ');
  READ_EM(r.st);
  EXPECT_TRUE(r.keyboard.done());
  ASSERT_EQ(r.waits.size(), 4u);
  EXPECT_EQ(r.row(1, 1), padded("line 1"));
  EXPECT_EQ(r.row(1, 23), padded("line 23"));
  EXPECT_EQ(r.row(2, 1), padded("line 24"));
  EXPECT_EQ(r.row(2, 23), padded("line 46"));
  EXPECT_EQ(r.row(3, 4), padded("line 50"));
  EXPECT_EQ(r.row(3, 5), std::string(80, ' '));
  EXPECT_FALSE(r.file_exists());
}

TEST(Viewer, CtrlEscAtAPageBoundaryLeavesAndRemovesTheFile) {
  for (int pages_shown : {0, 2}) {
    SCOPED_TRACE(pages_shown);
    ViewerRun r;
    std::string bytes;
    for (int n = 1; n <= 50; ++n)
      bytes += "line " + std::to_string(n) + "\n";
    r.record(bytes);
    r.st.screen.show_text(5, 1, "under the viewer");
    for (int k = 0; k < pages_shown; ++k)
      r.key(' ');
    r.key(kCtrlEsc);
    READ_EM(r.st);
    EXPECT_TRUE(r.keyboard.done());
    EXPECT_EQ(r.waits.size(), static_cast<std::size_t>(pages_shown + 1));
    EXPECT_FALSE(r.display.showed("line 47"));
    EXPECT_FALSE(r.file_exists());
    EXPECT_EQ(row_text(r.cells(), 5, 1, 16), "under the viewer");  // the screen is closed
  }
}

TEST(Viewer, WithoutAReportTextFileReturnsAtOnce) {
  ViewerRun r;
  READ_EM(r.st);  // a wait for a key would run out of the (empty) key script
  EXPECT_TRUE(r.waits.empty());
}

}  // namespace
}  // namespace kestrel
