// The output device list and form.
#include "config/config.h"

#include "data/update_sequence.h"
#include "program/browse.h"

namespace kestrel {
namespace {

using namespace screen;

// One line of the list: position finds the record again, shown is what gets painted, and device is
// what goes back into the record buffer when the entry is restored.
struct DeviceEntry {
  data::RecordNumber position = 0;
  std::string shown;   // the device centred in 9 characters
  std::string device;  // DEF:DEVICE
};

// The definition is built on the first call and shared by later ones. The frame strings are static
// too, so they last as long as the items made from them.
const ScreenDef& list_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 13, d.cols = 56, d.colour = attr(kBlack, kLightGrey), d.help = "CONFIG";
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 52);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 52);
    static const std::string rule = frame_line('\xC7', '\xC4', '\xB6', 52);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 52);
    // The shadow falls one row down and two columns right: the panels cover rows 2 to 12 at
    // columns 55-56 and columns 3 to 56 of row 13. The two see-through pieces are the corners it
    // does not reach.
    d.items = {see_through(1, 55, 1, 2), panel(2, 55, 11, 2, attr(kWhite, kBlack)),
               see_through(13, 1, 1, 2), panel(13, 3, 1, 54, attr(kWhite, kBlack)),
               text(1, 1, top)};
    // Rows 6 and 8 are left out because they get the dividing rules below; row 12 gets the bottom
    // line.
    for (int r : {2, 3, 4, 5, 7, 9, 10, 11})
      d.items.push_back(text(r, 1, side));
    d.items.push_back(text(6, 1, rule));
    d.items.push_back(text(8, 1, rule));
    d.items.push_back(text(12, 1, bottom));
    d.items.push_back(text(3, 15, "Your Current Output Display"));
    d.items.push_back(text(5, 5, "(Reflects where all reports will be displayed)"));
    d.items.push_back(text(9, 16, "Select <Enter> to Change"));
    d.items.push_back(text(11, 24, "<F1> Help"));
    // These two controls are fields 1 and 2, which makes the repeat below field 3, the number
    // CONFIG_T uses to place the list. Adding or removing a field before it shifts that number.
    d.items.push_back(control(11, 33));
    d.items.push_back(control(11, 33));
    d.items.push_back(repeat(7, 23, "LINE", 1));
    // The bar refers to the repeat by its index in items. The size is read before this push, so
    // with 23 items in place the index is 22, the repeat just added; an item put between the two
    // would break this.
    d.items.push_back(bar(static_cast<int>(d.items.size()) - 1, 23, 11));
    return d;
  }();
  return def;
}

// Built once, like the list. Its entry fields are numbered in the order they are added: control 1,
// the device menu 2, control 3, pause 4. The switch in CONFIG_U relies on these numbers.
const ScreenDef& form_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 15, d.cols = 59, d.colour = attr(kRed, kCyan), d.help = "CON_F";
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 55);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 55);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 55);
    static const std::string box_top = frame_line('\xD6', '\xC4', '\xB7', 18);
    static const std::string box_side = frame_line('\xBA', ' ', '\xBA', 18);
    static const std::string box_bottom = frame_line('\xD3', '\xC4', '\xBD', 18);
    d.items = {see_through(1, 58, 1, 2), panel(2, 58, 13, 2, attr(kWhite, kBlack)),
               see_through(15, 1, 1, 2), panel(15, 3, 1, 57, attr(kWhite, kBlack)),
               text(1, 1, top)};
    for (int r = 2; r <= 13; ++r)
      d.items.push_back(text(r, 1, side));
    d.items.push_back(text(14, 1, bottom));
    // The device box covers rows 4 to 10 and columns 30 to 49. Its own shadow is the next two
    // panels: row 11 from column 32, and columns 50-51 from row 5 to row 11.
    d.items.push_back(panel(4, 30, 7, 20, attr(kWhite, kRed)));
    d.items.push_back(panel(11, 32, 1, 18, attr(kWhite, kBlack)));
    d.items.push_back(panel(5, 50, 7, 2, attr(kWhite, kBlack)));
    d.items.push_back(text(4, 30, box_top));
    for (int r = 5; r <= 9; ++r)
      d.items.push_back(text(r, 30, box_side));
    d.items.push_back(text(10, 30, box_bottom));
    d.items.push_back(text(2, 16, "Please Select Output Device!"));
    d.items.push_back(display(3, 15, "MESSAGE", text_format(30)));
    d.items.push_back(text(6, 8, "DEVICE:"));
    d.items.push_back(text(13, 25, "<F1> Help"));
    d.items.push_back(control(3, 45));
    Item devices = menu("DEVICE", {{5, 34, "CON"},
                                   {5, 43, "LPT3"},
                                   {6, 34, "PRN"},
                                   {6, 43, "COM1"},
                                   {7, 34, "LPT1"},
                                   {7, 43, "COM2"},
                                   {8, 34, "LPT2"},
                                   {8, 43, "AUX"},
                                   {9, 39, "NUL"}});
    // The choices carry their own places inside the box; the menu item itself sits on the row of
    // the "DEVICE:" label, to the right of it.
    devices.row = 6, devices.col = 17;
    d.items.push_back(devices);
    d.items.push_back(control(9, 42));
    d.items.push_back(pause(9, 42, ""));
    return d;
  }();
  return def;
}

}  // namespace

// Runs the form for the action in st.form_action: 1 adds, 2 changes, 3 deletes. Each turn of the
// loop makes one pass over the fields and then acts on the field where the pass ended. The record
// must already be in the defaults buffer, as the form edits that buffer directly.
void CONFIG_U(Station& st) {
  ScreenService& s = st.screen;
  auto& defaults = st.defaults;
  Screen screen(s, form_screen());
  s.hide_cursor();
  data::FormCopy<data::DefaultRecord> form;
  // Copied before the DEVICE field is bound to the buffer, so the form keeps the record as it
  // stood before any typing.
  form.saved = defaults.rec;
  // An add has no record behind it yet, so both its number and its generation are 0.
  form.record = st.form_action == 1 ? 0 : defaults.current_record();
  form.generation = st.form_action == 1 ? 0 : defaults.file().current_generation();
  auto performed = static_cast<data::Request>(st.form_action);
  std::string message;
  s.bind("MESSAGE", {[&st](int) { return centre(st.form_message, 30); }, nullptr});
  s.bind("DEVICE", bind_text(defaults.rec.device));
  s.show_fields();
  for (;;) {
    bool again = false;
    if (!form_pass(st, &again)) return;
    if (again) continue;
    const keys::Key key = s.last_key();
    switch (s.last_field()) {
      case 1:
        if (key == keys::kEsc) return;
        // A delete goes straight to the pause, so the device menu is passed over and only the
        // confirmation remains.
        if (st.form_action == 3) s.select_field(4);
        break;
      case 4:
        // Enter does not write by itself: it selects field 3, and the update runs when a pass ends
        // there. Other keys only beep and leave the form waiting.
        if (key == keys::kEnter || key == keys::kCtrlEnter) {
          s.select_field(3);
        } else {
          s.beep();
        }
        break;
      case 3: {
        // The update gets the copy taken at opening along with the live buffer. A true answer
        // closes the form; otherwise the loop goes on with the form still open.
        const data::UpdateResult r =
            data::run_update(defaults, "DEFAULT", performed, form, &message, st.files);
        if (answer_update(st, r, message, 2)) return;
        break;
      }
      default:
        break;
    }
  }
}

// Shows the device list and opens CONFIG_U over it to add, change or delete. The caller's
// form_action is kept on entry and put back at the end, since the forms use the same variable for
// their request and its outcome.
void CONFIG_T(Station& st) {
  ScreenService& s = st.screen;
  auto& defaults = st.defaults;
  const int saved_action = st.form_action;
  Screen screen(s, list_screen());
  s.hide_cursor();
  // The screen moves this variable and the browser has a bar_line of its own. They are copied one
  // way after run_fields and the other way after paging; without either copy the bar and the
  // record under it would part.
  int bar_line = 1;
  s.bind_index("LINE", bar_line);
  const int top = s.field_row(3), left = s.field_col(3);
  // The list is one row of 11 columns: a 9-character name starting one column in, with a blank on
  // either side. The same 1 and 11 appear in the blanking and scrolling calls and must change
  // together with the screen definition.
  PageBrowser<data::DefaultRecord, DeviceEntry> pages(
      defaults, data::DefaultRecord::kDefaultKey, 1,
      {[](const data::DefaultRecord& r, data::RecordNumber n) {
         return DeviceEntry{n, centre(r.device.clipped(), 9), r.device.str()};
       },
       [](data::DefaultRecord& rec, const DeviceEntry& e) { rec.device = e.device; },
       [&](int line, const DeviceEntry& e) { s.show_text(top + line - 1, left + 1, e.shown); },
       [&] { s.blank_area(top, left, 1, 11); }});
  bool stay = true;
  pages.first_page();
  bar_line = pages.bar_line;
  for (;;) {
    // The last turn may have left another action here, such as the 2 set for a change, so the
    // caller's value is restored before keys are read.
    st.form_action = saved_action;
    s.clear_armed_keys();
    s.arm_key(keys::kCtrlEsc);
    s.arm_key(keys::kCtrlEnter);
    s.run_fields();
    pages.bar_line = bar_line;
    const keys::Key key = s.last_key();
    const BrowseStep step = browse_step(st, stay);
    if (step == BrowseStep::kLeave) break;
    // Only a key meant for the list gets past this point; other steps start a new turn.
    if (step != BrowseStep::kList) continue;
    if (pages.list.count() == 0) {
      // No records: the form opens at once to add the first one.
      if (!add_first(st, defaults, pages, CONFIG_U)) stay = false;
      bar_line = pages.bar_line;
      continue;
    }
    if (key == keys::kEnter || key == keys::kCtrlEnter) {
      // The record is read afresh before the form opens, because the form works on the buffer and
      // not on the list entry.
      if (pages.read_under_bar()) {
        st.form_action = 2;
        CONFIG_U(st);
        // A form_action of 0 means the form did its work, so the page is rebuilt around the
        // current record. After a cancelled form the page stays as it was.
        if (st.form_action == 0) {
          pages.show_position = defaults.current_record();
          pages.page_at_show_position();
        }
      } else {
        // The record under the bar could not be read, so the page is rebuilt with no particular
        // record to show.
        pages.show_position = 0;
        pages.page_at_show_position();
      }
    } else if (key == keys::kDel) {
      delete_through(st, pages, CONFIG_U);
    } else {
      pages.page_key(key, [&](int n) { s.scroll_area(top, left, 1, 11, n); });
    }
    bar_line = pages.bar_line;
  }
  pages.list.clear();
  st.form_action = saved_action;
}

}  // namespace kestrel
