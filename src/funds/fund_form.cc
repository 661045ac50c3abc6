// The fund form.
#include "core/text.h"
#include "data/error.h"
#include "data/update_sequence.h"
#include "domain/fund_names.h"
#include "funds/funds.h"
#include "program/browse.h"
#include "screen/form.h"

namespace kestrel {
namespace {

using namespace screen;

// The fund form's fields.
enum FormField : int { kFormStart = 1, kName = 2, kAbbreviation = 3, kWrite = 4, kConfirm = 5 };

const ScreenDef& form_screen() {
  static const ScreenDef def = [] {
    ScreenDef d;
    d.rows = 10, d.cols = 51, d.panels_paint = true, d.help = "FORM";
    d.items = {panel(1, 1, 9, 49, attr(kWhite, kMagenta)),
               shadow(attr(kWhite, kBlack)),
               frame(1, 1, 9, 49),
               text(2, 16, "Fund Entry/Edit Form"),
               display(3, 11, "MESSAGE", text_format(30)),
               text(5, 4, "NAME        :"),
               text(6, 4, "ABBREVIATION:"),
               control(3, 41),
               entry(5, 17, "NAME", text_format(30), kRequired | kLeftJustify),
               entry(6, 17, "ABBREVIATION", text_format(8), kRequired | kLeftJustify),
               control(6, 25),
               pause(6, 25, "")};
    return d;
  }();
  return def;
}

}  // namespace

void remove_registry_files(const data::Service& files,
                           const data::Table<data::RegistryRecord>& registry) {
  for (const std::string& path : registry.paths().all()) {
    // A file already gone is no error; one that cannot be removed stays behind as an
    // orphan that the next registry of that name replaces or rebuilds.
    (void)files.env().remove(path);
  }
}

void ACCOUNT_UP(Station& st) {
  ScreenService& s = st.screen;
  auto& accounts = st.accounts;
  Screen screen(s, form_screen());
  s.hide_cursor();
  data::FormCopy<data::AccountRecord> form = form_copy(st, accounts);
  // The abbreviation as typed is what the field shows; the buffer holds the fixed one.
  std::string typed = accounts.rec.abbreviation.str();
  bind_message(st);
  s.bind("NAME", bind_text(accounts.rec.name));
  s.bind("ABBREVIATION", {[&typed](int) { return clip_pad(typed, 8); },
                          [&typed, &accounts](int, std::string_view t) {
                            typed = clip_pad(t, 8);
                            accounts.rec.abbreviation = typed;
                          }});
  const std::string stored = accounts.rec.abbreviation.str();
  FormHooks hooks;
  hooks.fields = {kName, kWrite, kConfirm};
  hooks.field = [&](int field, keys::Key) {
    if (field != kAbbreviation) return;
    if (domain::abbreviation_refused(fixed_abbreviation(typed),
                                     st.form_action == Request::kAdd
                                         ? std::nullopt
                                         : std::optional<std::string_view>(stored))) {
      st.form_message = std::string(data::error_text(data::kInvalidFilename));
      s.entry().select_field(kAbbreviation);
      s.beep();
    } else if (accounts.duplicate(data::AccountRecord::kAbbrevKey)) {
      st.form_message = "CREATES DUPLICATE ENTRY";
      s.entry().select_field(kAbbreviation);
      s.beep();
    } else {
      accounts.rec.abbreviation = fixed_abbreviation(typed);
    }
  };
  // A fund's registry is not to stay open on this station while the fund is deleted.
  hooks.confirmed = [&] {
    if (st.registry.is_open()) (void)st.registry.close();
  };
  hooks.write = [&]() -> WriteResult {
    const bool deleting = st.form_action == Request::kDelete;
    const std::string base(fixed_abbreviation(accounts.rec.abbreviation.view()));
    // The registry of a fund to delete: held exclusively until the fund is gone, so
    // that no station opens it meanwhile; refused while another station has it open.
    std::optional<data::Table<data::RegistryRecord>> registry;
    if (deleting) {
      registry.emplace(st.files, base);
      if (registry->open(data::Sharing::kExclusive).is(data::kFileLocked))
        return {WriteOutcome::kRefused, "FUND IN USE AT ANOTHER STATION", kConfirm};
    }
    WriteResult r = update_write(st, accounts, "ACCOUNTS", form);
    if (r.outcome == WriteOutcome::kDone && deleting) {
      // Closed first: closing may still write to the registry's files.
      if (registry->is_open()) (void)registry->close();
      remove_registry_files(st.files, *registry);
    }
    if (r.outcome == WriteOutcome::kChanged) typed = accounts.rec.abbreviation.str();
    return r;
  };
  run_form(s, st.form_action, st.form_message, hooks);
}

}  // namespace kestrel
