#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "data/update_sequence.h"
#include "program/station.h"
#include "screen/form.h"
#include "screen/list.h"

// The list and form components on a data file: a cursor over a table in the order of
// one key for the page list, adding and deleting through a form from a list, and a
// form's write through the update sequence.
namespace kestrel {

// The page list's cursor over `table` in the order of `key`. `make` fills an entry's
// text from a record; `key_of` puts an entry's key value into the record buffer.
template <typename R, typename Entry>
class TableCursor final : public screen::EntryCursor<Entry> {
 public:
  using Make = std::function<Entry(const R& record)>;
  using KeyOf = std::function<void(R& buffer, const Entry& e)>;

  TableCursor(data::Table<R>& table, std::size_t key, Make make, KeyOf key_of)
      : table_(table), key_(key), make_(std::move(make)), key_of_(std::move(key_of)) {}

  void from_lowest() override {
    table_.clear(data::ClearKind::kLowest);
    table_.set_order(key_);
  }
  void from_highest() override {
    table_.clear(data::ClearKind::kHighest);
    table_.set_order(key_);
  }
  void position(const Entry& e) override {
    key_of_(table_.rec, e);
    table_.position(key_, e.position);
  }
  std::uint32_t position_buffer(std::uint32_t n) override {
    table_.position(key_, n);
    if (n == 0) {
      // The first entry from the buffer's key value, then at it again by its own key
      // and number (a step back would not go before the first entry of the file).
      table_.next();
      if (table_.error() != data::kOk) return 0;
      n = table_.current_record();
      table_.position(key_, n);
    }
    return n;
  }
  std::uint32_t position_last() override {
    table_.clear(data::ClearKind::kHighest);
    table_.set_order(key_);
    table_.previous();
    if (table_.error() != data::kOk) return 0;
    const std::uint32_t n = table_.current_record();
    table_.position(key_, n);
    return n;
  }
  bool at_end() override { return table_.at_end(); }
  bool at_start() override { return table_.at_start(); }
  std::optional<Entry> next() override {
    table_.next();
    return current();
  }
  std::optional<Entry> previous() override {
    table_.previous();
    return current();
  }
  void done() override { table_.clear(); }
  bool read(const Entry& e) override {
    table_.read(e.position);
    if (table_.error() != data::kOk) return false;
    return e.generation == 0 || table_.file().current().generation == e.generation;
  }

 private:
  std::optional<Entry> current() {
    if (table_.error() != data::kOk) return std::nullopt;
    Entry e = make_(table_.rec);
    e.position = table_.current_record();
    e.generation = table_.file().current().generation;
    return e;
  }

  data::Table<R>& table_;
  std::size_t key_;
  Make make_;
  KeyOf key_of_;
};

// The form opened to add a record: a cleared buffer and no current record.
template <typename R>
void add_in_form(Station& st, data::Table<R>& table, Procedure form) {
  table.clear();
  st.form_action = request::kAdd;
  table.read(0);
  form(st);
}

// Ins: the form with an add request; on success the page is rebuilt at the new record.
// Returns whether it was added.
template <typename R, typename Entry>
bool add_through(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages,
                 Procedure form) {
  add_in_form(st, table, form);
  if (st.form_action != request::kDone) return false;
  pages.show_position = table.current_record();
  pages.page_at_show_position();
  return true;
}

// Enter: the record under the bar in the form with a change request; on success the page
// is rebuilt at the record. A record gone meanwhile (deleted, or its slot taken by another
// record) is not opened: the page is rebuilt to show what the file holds now.
template <typename R, typename Entry>
void change_through(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages,
                    Procedure form) {
  if (!pages.read_under_bar()) {
    pages.same_page();
    return;
  }
  st.form_action = request::kChange;
  form(st);
  if (st.form_action != request::kDone) return;
  pages.show_position = table.current_record();
  pages.page_at_show_position();
}

// Del: the record under the bar in the form with a delete request; on success the page is
// rebuilt from its first entry and the bar keeps its line. A record gone meanwhile is not
// opened: the page is rebuilt to show what the file holds now.
template <typename Entry>
void delete_through(Station& st, screen::PageBrowser<Entry>& pages, Procedure form) {
  if (!pages.read_under_bar()) {
    pages.same_page();
    return;
  }
  st.form_action = request::kDelete;
  form(st);
  if (st.form_action != request::kDone) return;
  const int line = pages.bar_line;
  pages.same_page();
  pages.bar_line = line;
}

// Adding the first record of an empty file from its list: on return, whether the list
// holds it now.
template <typename R, typename Entry>
bool add_first(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages,
               Procedure form) {
  add_in_form(st, table, form);
  pages.show_position = table.current_record();
  pages.first_page();
  return pages.list.count() > 0;
}

// The list keys that go through the list's form: Ins adds (when `adds`), Enter and
// Ctrl-Enter change (when `changes`), Del deletes.
struct FormKeys {
  bool adds = false;
  bool changes = false;
};
template <typename R, typename Entry>
std::function<screen::ListStep(keys::Key)> form_keys(Station& st, data::Table<R>& table,
                                                     screen::PageBrowser<Entry>& pages,
                                                     Procedure form, FormKeys which) {
  return [&st, &table, &pages, form, which](keys::Key key) {
    if (key == keys::kIns && which.adds) {
      add_through(st, table, pages, form);
    } else if ((key == keys::kEnter || key == keys::kCtrlEnter) && which.changes) {
      change_through(st, table, pages, form);
    } else if (key == keys::kDel) {
      delete_through(st, pages, form);
    } else {
      return screen::ListStep::kNotMine;
    }
    return screen::ListStep::kDone;
  };
}

// Runs a list's browse loop with FORM_ACTION as the list found it, put back before every
// pass of field entry and on the way out; an empty list adds its first record through
// `form`. The page list is emptied at the end.
template <typename R, typename Entry>
void browse(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages, Procedure form,
            screen::BrowseHooks hooks) {
  const int saved = st.form_action;
  hooks.pass = [&st, saved] { st.form_action = saved; };
  hooks.add_first = [&st, &table, &pages, form] { return add_first(st, table, pages, form); };
  screen::run_browse(st.screen, pages, hooks);
  pages.list.clear();
  st.form_action = saved;
}

// What every update form shows on its message line: FORM_MESSAGE centred.
inline void bind_message(Station& st) {
  st.screen.bind("MESSAGE", {[&st](int) { return centre(st.form_message, 30); }, nullptr});
}

// A form's write of the record buffer through the update sequence, as the form runner
// answers it. `label` names the file in the stop box's text.
template <typename R>
screen::WriteResult update_write(Station& st, data::Table<R>& table, std::string_view label,
                                 data::FormCopy<R>& form) {
  std::string message;
  const data::UpdateResult r = data::run_update(
      table, label, static_cast<data::Request>(st.form_action), form, &message, st.files);
  switch (r) {
    case data::UpdateResult::kWritten:
      return {screen::WriteOutcome::kDone, message};
    case data::UpdateResult::kGone:
      return {screen::WriteOutcome::kGone, message};
    case data::UpdateResult::kChanged:
      return {screen::WriteOutcome::kChanged, message};
    case data::UpdateResult::kDuplicate:
      return {screen::WriteOutcome::kDuplicate, message};
    case data::UpdateResult::kError:
      break;
  }
  return {screen::WriteOutcome::kFailed, message};
}

// What a form keeps of the record it opens on: a copy, its record number and its slot's
// generation (none for an add).
template <typename R>
data::FormCopy<R> form_copy(const Station& st, data::Table<R>& table) {
  data::FormCopy<R> form;
  form.saved = table.rec;
  const bool add = st.form_action == request::kAdd;
  form.record = add ? 0 : table.current_record();
  form.generation = add ? 0 : table.file().current().generation;
  return form;
}

}  // namespace kestrel
