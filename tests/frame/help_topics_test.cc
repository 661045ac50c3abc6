// The help file that ships with the program against the screens that name its topics:
// every topic a screen names is in the file and F1 shows its text, and what the topics
// say about keys is what the screens do.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "config/device_setup.h"
#include "frame/frame.h"
#include "funds/funds.h"
#include "harness/failure_screen.h"
#include "harness/files.h"
#include "harness/screen.h"
#include "harness/test_dir.h"
#include "program/program.h"
#include "registry/registry.h"
#include "reports/registry_report.h"
#include "reports/type_report.h"

namespace kestrel {
namespace {

using namespace keys;

// The help file's text, read from the source tree.
std::string help_file_text() {
  std::ifstream f(KESTREL_HELP_FILE, std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  return all.str();
}

// The topics of the help file: name -> their lines, as the help window shows them.
std::map<std::string, std::vector<std::string>> help_topics() {
  std::map<std::string, std::vector<std::string>> topics;
  std::istringstream in(help_file_text());
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '@') {
      current = &topics[line.substr(1)];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return topics;
}

std::string topic_text(const std::string& topic) {
  const auto topics = help_topics();
  const auto it = topics.find(topic);
  if (it == topics.end()) return "";
  std::string out;
  for (const std::string& line : it->second)
    out += line + "\n";
  return out;
}

// Whether a topic names a key or phrase: as a whole word, not inside a longer one
// ("Ins" is not in "Insert", "Del" is not in "Delete" or "Ctrl-Del").
bool mentions(const std::string& topic, const std::string& phrase) {
  const std::string text = topic_text(topic);
  const auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
  };
  for (std::size_t at = text.find(phrase); at != std::string::npos;
       at = text.find(phrase, at + 1)) {
    const bool starts = at == 0 || !word(text[at - 1]);
    const std::size_t end = at + phrase.size();
    const bool ends = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

// The keyboard that notes the help topic in force whenever the user presses F1.
class TopicKeyboard : public testing::ScriptedKeyboard {
 public:
  using ScriptedKeyboard::ScriptedKeyboard;
  std::optional<Key> read(std::chrono::milliseconds wait) override {
    const std::optional<Key> k = ScriptedKeyboard::read(wait);
    if (k && *k == kF1 && screen != nullptr) topics.push_back(screen->help().topic());
    return k;
  }
  screen::ScreenService* screen = nullptr;
  std::vector<std::string> topics;
};

// The program on a test directory that holds one fund and the device CON, with the
// help file of the source tree as the station's KESTREL.HLP.
struct HelpRun {
  HelpRun() {
    help.add("KESTREL.HLP", help_file_text());
    data::Service s(posix_env(), dir.path());
    data::Table<data::AccountRecord> accounts(s, "ACCOUNTS.DAT");
    EXPECT_EQ(accounts.create().code(), data::kOk);
    accounts.rec = testing::fund("Alpha Fund", "ALPHA___");
    EXPECT_EQ(accounts.add().code(), data::kOk);
    accounts.rec = testing::fund("Zeta Fund", "ZETA____");  // below Alpha in the lists
    EXPECT_EQ(accounts.add().code(), data::kOk);
    data::Table<data::DefaultRecord> defaults(s, "DEFAULT.DAT");
    EXPECT_EQ(defaults.create().code(), data::kOk);
    defaults.rec.device = "CON";
    EXPECT_EQ(defaults.add().code(), data::kOk);
    keyboard.screen = &st.screen;
    st.main_menu[kAccessFund] = GET_F_FORM;
    st.main_menu[kSetUpFunds] = ACCOUNT_T;
    st.main_menu[kConfigure] = CONFIG_T;
    st.main_menu[kRegistry] = GET_F_PRT;
    st.main_menu[kBreakdowns] = GET_SORT;
    st.procedures = {MAIN_MENU, FUND_TAB, LTLENAV};
  }
  void run() { EXPECT_EQ(run_program(st, KESTREL), 0) << testing::screen_text(display.shown); }
  [[nodiscard]] std::string device() {
    EXPECT_EQ(st.defaults.read(1).code(), data::kOk);
    return std::string(st.defaults.rec.device.clipped());
  }

  testing::TestDir dir;
  MemoryFiles help;
  testing::FakeClock clock;
  testing::VirtualDisplay display;
  TopicKeyboard keyboard{clock};
  Station st{posix_env(), dir.path(), display, keyboard, clock, help};
  testing::FailureScreen on_failure{[this] { return testing::screen_text(display.shown); }};
};

TEST(HelpTopics, EveryScreenNamesATopicOfTheHelpFileAndF1ShowsIt) {
  const auto topics = help_topics();
  ASSERT_FALSE(topics.empty()) << KESTREL_HELP_FILE;
  HelpRun r;
  r.keyboard.type(kF1);  // the main menu
  r.keyboard.type(kEsc);
  r.keyboard.type("S");  // the fund list
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(ctrl('R'));  // the returns of every fund
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  r.keyboard.type(kIns);  // the fund form
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type(ctrl('U'));  // the NAV update
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type("C");  // the device list
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEnter);  // the device form
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type("A");     // Access Fund: the picker
  r.keyboard.type(kEnter);  // the empty registry: the transaction form
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type("1/15/92");
  r.keyboard.type(kEnter);
  r.keyboard.type(kEnter);  // Deposit
  r.keyboard.type("100");
  r.keyboard.type(kEnter);
  r.keyboard.type("10");
  r.keyboard.type(kEnter);
  r.keyboard.type(kEnter);  // written: the registry browser
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(ctrl('R'));  // the fund's returns window
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);  // the main menu again
  r.keyboard.type("R");       // the registry report: its prompt opens the picker
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEsc);  // the picker left: the main menu
  r.keyboard.type("B");   // the breakdown report's form, over the picker first
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kEnter);  // the fund picked: the form's type menu
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.keyboard.type("A");  // Access Fund's prompt and picker still have no topic
  r.keyboard.type(kF1);
  r.keyboard.type(kEsc);
  r.keyboard.type(kCtrlEsc);
  r.run();
  EXPECT_EQ(
      r.keyboard.topics,
      (std::vector<std::string>{"MAIN", "ACCOUNT", "RETURNS", "FORM", "UP_NAV", "CONFIG", "CON_F",
                                "ADD", "REGISTER", "RETURNS", "PRT_REG", "SORT", "SORT", ""}));
  for (const std::string& topic : r.keyboard.topics) {
    if (topic.empty()) continue;
    ASSERT_TRUE(topics.count(topic)) << topic << " is not in " << KESTREL_HELP_FILE;
    EXPECT_TRUE(r.display.showed(topics.at(topic).front())) << topic;
  }
  EXPECT_FALSE(r.display.showed("No help for this topic can be found"));
  EXPECT_FALSE(r.display.showed("Help file cannot be found"));
}

TEST(HelpTopics, FitTheHelpWindow) {
  for (const auto& [topic, lines] : help_topics()) {
    EXPECT_FALSE(lines.empty()) << topic;
    for (const std::string& line : lines)
      EXPECT_LE(line.size(), 60u) << topic << ": " << line;
  }
}

// What a topic says about a key, against what the screen does with it: the topic names
// the key (or the phrase) exactly when the screen reacts so.
TEST(HelpTopics, TheKeysATopicNamesAreTheKeysItsScreenHandles) {
  struct Claim {
    const char* topic;
    const char* phrase;
    std::vector<Key> keys;  // from the main menu
    std::function<bool(HelpRun&)> happened;
    // A report runs on CON: the keys that end the test come only once the viewer waits
    // for one (its first key shows the first page), or the report's check for Ctrl-Esc
    // between bands would take them.
    bool report = false;
  };
  const auto showed = [](const char* text) {
    return [text](HelpRun& r) { return r.display.showed(text); };
  };
  const auto stored = [](const char* device) {
    return [device](HelpRun& r) { return r.device() == device; };
  };
  const Claim claims[] = {
      {"ACCOUNT", "Ins", {'S', kIns}, showed("Record will be Added")},
      {"ACCOUNT", "Del", {'S', kDel}, showed("Press Enter to Delete")},
      {"ACCOUNT", "Ctrl-U", {'S', ctrl('U')}, showed("Enter New NAV for Fund")},
      {"ACCOUNT", "Enter", {'S', kEnter}, showed("Record will be Changed")},
      {"ACCOUNT", "Ctrl-R", {'S', ctrl('R')}, showed("Returns of the Funds")},
      {"REGISTER",
       "Ctrl-R",
       {'A',    kEnter, '1', '/', '1',    '5', '/', '9',    '2',    kEnter,
        kEnter, '1',    '0', '0', kEnter, '1', '0', kEnter, kEnter, ctrl('R')},
       showed("Returns: Alpha Fund")},
      {"MAIN", "Ctrl-U", {'S', ctrl('U')}, showed("Enter New NAV for Fund")},
      {"MAIN", "rename funds", {'S', kCtrlEnter, kEnter}, showed("Record will be Changed")},
      {"CONFIG", "Ins", {'C', kIns}, showed("Please Select Output Device!")},
      {"CONFIG", "Del", {'C', kDel}, showed("Press Enter to Delete")},
      {"CONFIG", "Ctrl-Enter", {'C', kCtrlEnter}, showed("Record will be Changed")},
      {"CON_F", "type the device name", {'C', kEnter, 'L', 'P', 'T', '2', kEnter}, stored("LPT2")},
      {"CON_F", "a letter", {'C', kEnter, 'L', kEnter}, stored("LPT3")},
      {"CON_F", "Tab", {'C', kEnter, kTab, kEnter}, stored("LPT3")},
      {"PRT_REG", "Enter", {'R', kEnter}, showed("Registry for Fund:  Alpha Fund"), true},
      {"PRT_REG", "Ctrl-Enter", {'R', kCtrlEnter}, showed("Record will be Changed")},
      {"SORT", "Enter on it", {'B', kEnter, kEnter, kEnter, kEnter}, showed("Date Range:"), true},
      {"SORT", "Ctrl-Enter", {'B', kEnter, kCtrlEnter}, showed("Date Range:"), true},
      {"PRT_REG", "Ins", {'R', kIns}, showed("Record will be Added")},
      {"PRT_REG", "Del", {'R', kDel}, showed("Press Enter to Delete")},
      {"PRT_REG",
       "letters, digits",
       {'R', 'Z', kEnter},
       showed("Registry for Fund:  Zeta Fund"),
       true},
  };
  for (const Claim& c : claims) {
    HelpRun r;
    for (const Key k : c.keys)
      r.keyboard.type(k);
    if (c.report) {
      r.keyboard.wait(1);
      r.keyboard.type(' ');
      r.keyboard.wait(1);
    }
    for (int i = 0; i < 4; ++i)
      r.keyboard.type(kCtrlEsc);  // out of whatever opened, and out of the program
    r.run();
    EXPECT_EQ(mentions(c.topic, c.phrase), c.happened(r))
        << c.topic << " and \"" << c.phrase << "\":\n"
        << topic_text(c.topic);
  }
}

}  // namespace
}  // namespace kestrel
