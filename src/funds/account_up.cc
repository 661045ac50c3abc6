// The fund form.
#include "core/text.h"
#include "data/error.h"
#include "data/update_sequence.h"
#include "funds/funds.h"
#include "program/browse.h"

namespace kestrel {
namespace {

using namespace screen;

const ScreenDef& form_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 10, d.cols = 51, d.panels_paint = true, d.help = "FORM";
    static const std::string top = frame_line('\xC9', '\xCD', '\xBB', 47);
    static const std::string side = frame_line('\xBA', ' ', '\xBA', 47);
    static const std::string bottom = frame_line('\xC8', '\xCD', '\xBC', 47);
    d.items = {panel(1, 1, 9, 49, attr(kWhite, kMagenta)), see_through(1, 50, 1, 2),
               panel(2, 50, 9, 2, attr(kWhite, kBlack)), panel(10, 3, 1, 49, attr(kWhite, kBlack)),
               text(1, 1, top)};
    for (int r = 2; r <= 8; ++r)
      d.items.push_back(text(r, 1, side));
    d.items.push_back(text(9, 1, bottom));
    d.items.push_back(text(2, 16, "Fund Entry/Edit Form"));
    d.items.push_back(display(3, 11, "MESSAGE", text_format(30)));
    d.items.push_back(text(5, 4, "NAME        :"));
    d.items.push_back(text(6, 4, "ABBREVIATION:"));
    d.items.push_back(control(3, 41));
    d.items.push_back(entry(5, 17, "NAME", text_format(30), kRequired | kLeftJustify));
    d.items.push_back(entry(6, 17, "ABBREVIATION", text_format(8), kRequired | kLeftJustify));
    d.items.push_back(control(6, 25));
    d.items.push_back(pause(6, 25, ""));
    return d;
  }();
  return def;
}

}  // namespace

std::string fixed_abbreviation(std::string_view typed) {
  std::string out = clip_pad(typed, 8);
  for (char& c : out) {
    if (c == ' ' || c == '.') c = '_';
  }
  return out;
}

void remove_registry_files(const data::Service& files, const data::IndexedFile& registry) {
  for (const std::string& path : registry.file_paths()) {
    // A file already gone is no error; one that cannot be removed stays behind as an
    // orphan that the next registry of that name replaces or rebuilds.
    (void)files.env().remove(path);
  }
}

bool registry_name_usable(std::string_view fixed) {
  // The registry is the file of the abbreviation's name in the data directory: a plain
  // file name there, and none of the program's own files (compared as a case-blind
  // network file system would).
  if (fixed.find('/') != std::string_view::npos || fixed.find('\0') != std::string_view::npos)
    return false;
  const std::string name = to_upper(trim_right(fixed)) + ".DAT";
  for (const char* own :
       {"ACCOUNTS.DAT", "DEFAULT.DAT", "KESTREL.HLP", "KESTREL.DMP", "KSTEMP.TMP"})
    if (name == own) return false;
  return true;
}

void ACCOUNT_UP(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  Screen screen(s, form_screen());
  s.hide_cursor();
  data::FormCopy<data::AccountRecord> form;
  form.saved = accounts.rec;
  form.record = st.form_action == 1 ? 0 : accounts.current_record();
  form.generation = st.form_action == 1 ? 0 : accounts.file().current_generation();
  auto write_mode = static_cast<data::Request>(st.form_action);
  // The abbreviation as typed is what the field shows; the buffer holds the fixed one.
  std::string typed = accounts.rec.abbreviation.str();
  std::string message;
  s.bind("MESSAGE", {[&st](int) { return centre(st.form_message, 30); }, nullptr});
  s.bind("NAME", bind_text(accounts.rec.name));
  s.bind("ABBREVIATION", {[&typed](int) { return clip_pad(typed, 8); },
                          [&typed, &accounts](int, std::string_view t) {
                            typed = clip_pad(t, 8);
                            accounts.rec.abbreviation = typed;
                          }});
  s.show_fields();
  // A new abbreviation must name a usable registry file; one already stored keeps
  // working as far as it did.
  const std::string stored = accounts.rec.abbreviation.str();
  const auto refuses_abbreviation = [&](const std::string& fixed) {
    return (st.form_action == 1 || fixed != stored) && !registry_name_usable(fixed);
  };
  for (;;) {
    bool again = false;
    if (!form_pass(st, &again)) return;
    if (again) continue;
    const keys::Key key = s.last_key();
    switch (s.last_field()) {
      case 1:
        if (key == keys::kEsc) return;
        if (st.form_action == 3) s.select_field(5);
        break;
      case 3:
        if (refuses_abbreviation(fixed_abbreviation(typed))) {
          st.form_message = std::string(data::error_text(data::kInvalidFilename));
          s.select_field(3);
          s.beep();
        } else if (accounts.duplicate(data::AccountRecord::kAbbrevKey)) {
          st.form_message = "CREATES DUPLICATE ENTRY";
          s.select_field(3);
          s.beep();
        } else {
          accounts.rec.abbreviation = fixed_abbreviation(typed);
        }
        break;
      case 4: {
        const std::string base(fixed_abbreviation(accounts.rec.abbreviation.view()));
        // The registry of a fund to delete: held exclusively until the fund is gone, so
        // that no station opens it meanwhile; refused while another station has it open.
        std::optional<data::Table<data::RegistryRecord>> registry;
        if (write_mode == data::Request::kDelete) {
          registry.emplace(st.files, base);
          registry->open_exclusive();
          if (registry->error() == data::kFileLocked) {
            st.form_message = std::string(registry->error_text());
            s.select_field(5);
            s.beep();
            break;
          }
        }
        const data::UpdateResult r =
            data::run_update(accounts, "ACCOUNTS", write_mode, form, &message, st.files);
        if (r == data::UpdateResult::kWritten && write_mode == data::Request::kDelete) {
          // Closed first: closing may still write to the registry's files.
          if (registry->is_open()) registry->close();
          remove_registry_files(st.files, registry->file());
        }
        if (r == data::UpdateResult::kChanged) typed = accounts.rec.abbreviation.str();
        if (answer_update(st, r, message, 2)) return;
        // A delete that found the fund changed asks again, over the fresh values.
        if (r == data::UpdateResult::kChanged && write_mode == data::Request::kDelete)
          s.select_field(5);
        break;
      }
      case 5:
        if (key == keys::kEnter) {
          if (st.registry.is_open()) st.registry.close();
          s.select_field(4);
        } else {
          s.beep();
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace kestrel
