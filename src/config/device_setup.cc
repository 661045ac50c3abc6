// The output device list and form.
#include "config/device_setup.h"

#include "data/update_sequence.h"
#include "program/browse.h"
#include "program/open_file.h"
#include "screen/browse_loop.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

// The list paints shown, while device keeps the unpadded value that is copied back into the record
// buffer.
struct DeviceEntry : ListEntry {
  std::string shown;   // the device centred in 9 characters
  std::string device;  // DEF:DEVICE
};

// The frame takes 12 rows and 54 columns of a 13 by 56 window; the row and two columns left over
// hold the shadow. Single rules cross the double frame at rows 6 and 8.
const ScreenDef& list_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 13, d.cols = 56, d.colour = attr(kBlack, kLightGrey), d.help = "CONFIG";
    d.items = {
        shadow(attr(kWhite, kBlack)),
        frame(1, 1, 12, 54, Line::kDouble, Line::kDouble, {{6, Line::kSingle}, {8, Line::kSingle}}),
        text(3, 15, "Your Current Output Display"),
        text(5, 5, "(Reflects where all reports will be displayed)"),
        text(9, 16, "Select <Enter> to Change"),
        text(11, 24, "<F1> Help"),
        control(11, 33),
        control(11, 33),
        repeat(7, 23, "LINE", 1),
        bar("LINE", 23, 11)};
    return d;
  }();
  return def;
}

// The device form's fields.
enum FormField : int { kFormStart = 1, kDevice = 2, kWrite = 3, kConfirm = 4 };

// The order of the entry fields must match FormField: control(3, 45) is kFormStart, the menu
// kDevice, control(9, 42) kWrite and the pause kConfirm.
const ScreenDef& form_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 15, d.cols = 59, d.colour = attr(kRed, kCyan), d.help = "CON_F";
    Item devices = menu("DEVICE", {{5, 34, "CON"},
                                   {5, 43, "LPT3"},
                                   {6, 34, "PRN"},
                                   {6, 43, "COM1"},
                                   {7, 34, "LPT1"},
                                   {7, 43, "COM2"},
                                   {8, 34, "LPT2"},
                                   {8, 43, "AUX"},
                                   {9, 39, "NUL"}});
    devices.row = 6, devices.col = 17;
    d.items = {
        shadow(attr(kWhite, kBlack)), frame(1, 1, 14, 57),
        // The device box and its shadow.
        panel(4, 30, 7, 20, attr(kWhite, kRed)), panel(11, 32, 1, 18, attr(kWhite, kBlack)),
        panel(5, 50, 7, 2, attr(kWhite, kBlack)), frame(4, 30, 7, 20, Line::kSingle, Line::kDouble),
        text(2, 16, "Please Select Output Device!"), display(3, 15, "MESSAGE", text_format(30)),
        text(6, 8, "DEVICE:"), text(13, 25, "<F1> Help"), control(3, 45), devices, control(9, 42),
        pause(9, 42, "")};
    return d;
  }();
  return def;
}

}  // namespace

// Sets up the screen, the bindings and the hooks, then leaves the passes over the fields to
// run_form. The DEVICE field edits defaults.rec in place, so the record must be in the buffer
// beforehand.
void CONFIG_U(Station& st) {
  ScreenService& s = st.screen;
  auto& defaults = st.defaults;
  Screen screen(s, form_screen());
  s.hide_cursor();
  // Taken before run_form lets the user change the buffer, so the write has the state at opening
  // to work from.
  data::FormCopy<data::DefaultRecord> form = form_copy(st, defaults);
  bind_message(st);
  s.bind("DEVICE", bind_text(defaults.rec.device));
  FormHooks hooks;
  hooks.fields = {kDevice, kWrite, kConfirm};
  // The hook captures locals by reference, which holds because run_form is called within this same
  // scope.
  hooks.write = [&] { return update_write(st, defaults, "DEFAULT", form); };
  run_form(s, st.form_action, st.form_message, hooks);
}

// Opens the file, then joins three parts: the cursor turns records into entries and back, the
// pages lay entries out on the screen, and browse handles the keys, calling CONFIG_U for the form.
void CONFIG_T(Station& st) {
  ScreenService& s = st.screen;
  auto& defaults = st.defaults;
  Screen screen(s, list_screen());
  s.hide_cursor();
  // When the file cannot be opened, the reason is shown inside the list window, 52 columns wide to
  // fit between the sides of the 54-column frame, and no cursor or page is created.
  if (const data::Status opened = reopen(defaults); !opened.ok()) {
    const int top = s.top_window()->top(), left = s.top_window()->left();
    show_unavailable(st, top + 6, left + 1, 52, opened.text());
    return;
  }
  TableCursor<data::DefaultRecord, DeviceEntry> cursor(
      defaults, data::DefaultRecord::kDefaultKey,
      [](const data::DefaultRecord& r) {
        DeviceEntry e;
        e.shown = centre(r.device.clipped(), 9), e.device = r.device.str();
        return e;
      },
      [](data::DefaultRecord& rec, const DeviceEntry& e) { rec.device = e.device; });
  // 11 columns, as wide as the bar: the 9 characters of the name and one blank on either side.
  const ListArea area{s.top_window()->field_row(kBrowseList),
                      s.top_window()->field_col(kBrowseList), 11};
  PageBrowser<DeviceEntry> pages(s, cursor, 1, area, [&](int line, const DeviceEntry& e) {
    s.show_text(area.row + line - 1, area.col + 1, e.shown);
  });
  bind_list(s, "LINE", pages);
  BrowseHooks hooks;
  hooks.key = form_keys(st, defaults, pages, CONFIG_U, {.adds = false, .changes = true});
  // The list is bound and its first page loaded before browse starts taking keys, so there is an
  // entry under the bar from the start if the file has one.
  pages.first_page();
  browse(st, defaults, pages, CONFIG_U, hooks);
}

}  // namespace kestrel
