#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "data/update_sequence.h"
#include "program/station.h"
#include "screen/browse_loop.h"
#include "screen/form.h"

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

  // Clearing and positioning never fail: they only set where the next read starts.
  void from_lowest() override {
    (void)table_.clear(data::ClearKind::kLowest);
    (void)table_.position(data::Start::key(key_));
  }
  void from_highest() override {
    (void)table_.clear(data::ClearKind::kHighest);
    (void)table_.position(data::Start::key(key_));
  }
  void position(const Entry& e) override {
    key_of_(table_.rec, e);
    (void)table_.position(data::Start::at_value(key_, e.position));
  }
  std::uint32_t position_buffer(std::uint32_t n) override {
    (void)table_.position(data::Start::at_value(key_, n));
    if (n == 0) {
      // The first entry from the buffer's key value, then at it again by its own key
      // and number (a step back would not go before the first entry of the file).
      if (!table_.next().ok()) return 0;
      n = table_.current_record();
      (void)table_.position(data::Start::at_value(key_, n));
    }
    return n;
  }
  std::uint32_t position_last() override {
    (void)table_.clear(data::ClearKind::kHighest);
    (void)table_.position(data::Start::key(key_));
    if (!table_.next(data::Direction::kBackward).ok()) return 0;
    const std::uint32_t n = table_.current_record();
    (void)table_.position(data::Start::at_value(key_, n));
    return n;
  }
  bool at_end() override { return table_.at_end(); }
  bool at_start() override { return table_.at_end(data::Direction::kBackward); }
  std::optional<Entry> next() override { return current(table_.next()); }
  std::optional<Entry> previous() override {
    return current(table_.next(data::Direction::kBackward));
  }
  void done() override { (void)table_.clear(); }
  bool read(const Entry& e) override {
    if (!table_.read(e.position).ok()) return false;
    return e.generation == 0 || table_.file().current().generation == e.generation;
  }

 private:
  // The entry of the record a step just read, or none when the step found none.
  std::optional<Entry> current(const data::Status& step) {
    if (!step.ok()) return std::nullopt;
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

// The request code a list's form is given and answers with (FORM_ACTION).
using RequestCode = decltype(Station::form_action);

// What a list hears after each request its form completed: the request, the record's
// values before it (none for an add) and as written (none for a delete). Empty: nothing.
template <typename R>
using AfterRequest = std::function<void(RequestCode request, const std::optional<R>& before,
                                        const std::optional<R>& after)>;

// The list keys that go through the list's form: Ins adds (when `adds`), Enter and
// Ctrl-Enter change (when `changes`), Del deletes.
struct FormKeys {
  bool adds = false;
  bool changes = false;
};

// A list's form on its pages: the procedure that adds, changes or deletes the record in
// the buffer of `table` as FORM_ACTION asks, run from the list's keys, and the one hook
// that hears of every request it completed. Copies share the station, file and pages.
template <typename R, typename Entry>
class ListForm {
 public:
  ListForm(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages, Procedure form,
           AfterRequest<R> after = {})
      : st_(st), table_(table), pages_(pages), form_(form), after_(std::move(after)) {}

  // Ins: the form with an add request; on success the page is rebuilt at the new record.
  // Returns whether it was added.
  bool add() const {
    if (!run(Request::kAdd)) return false;
    pages_.show_position = table_.current_record();
    pages_.page_at_show_position();
    return true;
  }

  // Enter: the record under the bar in the form with a change request; on success the
  // page is rebuilt at the record. A record gone meanwhile (deleted, or its slot taken by
  // another record) is not opened: the page is rebuilt where it stood, to show what the
  // file holds now.
  void change() const {
    if (!pages_.read_under_bar()) {
      pages_.same_page();
      return;
    }
    if (!run(Request::kChange)) return;
    pages_.show_position = table_.current_record();
    pages_.page_at_show_position();
  }

  // Del: the record under the bar in the form with a delete request; on success the page
  // is rebuilt from its first entry and the bar keeps its line. A record gone meanwhile is
  // not opened and nothing is deleted: the page is rebuilt where it stood, to show what
  // the file holds now.
  void remove() const {
    if (!pages_.read_under_bar()) {
      pages_.same_page();
      return;
    }
    if (!run(Request::kDelete)) return;
    const int line = pages_.bar_line;
    pages_.same_page();
    pages_.bar_line = line;
  }

  // Adding the first record of an empty file from its list: on return, whether the list
  // holds it now.
  bool add_first() const {
    (void)run(Request::kAdd);
    pages_.show_position = table_.current_record();
    pages_.first_page();
    return pages_.list.count() > 0;
  }

  // The list's keys that go through the form, as a browse's `key` hook.
  [[nodiscard]] std::function<screen::ListStep(keys::Key)> list_keys(FormKeys which) const {
    return [form = *this, which](keys::Key key) {
      if (key == keys::kIns && which.adds) {
        form.add();
      } else if ((key == keys::kEnter || key == keys::kCtrlEnter) && which.changes) {
        form.change();
      } else if (key == keys::kDel) {
        form.remove();
      } else {
        return screen::ListStep::kNotMine;
      }
      return screen::ListStep::kDone;
    };
  }

  // Runs the list's browse loop with FORM_ACTION as the list found it, put back before
  // every pass of field entry (then the hooks' own `pass`) and on the way out; an empty
  // list adds its first record through the form. The page list is emptied at the end.
  void browse(screen::BrowseHooks hooks) const {
    const RequestCode saved = st_.form_action;
    hooks.pass = [&st = st_, saved, pass = std::move(hooks.pass)] {
      st.form_action = saved;
      if (pass) pass();
    };
    hooks.add_first = [form = *this] { return form.add_first(); };
    screen::run_browse(st_.screen, pages_, hooks);
    pages_.list.clear();
    st_.form_action = saved;
  }

 private:
  // Runs the form with `request` on the record in the buffer (an add on a cleared buffer
  // and no current record); when the form completed it, the hook hears of it with the
  // record's values before and as written. Returns whether it was completed.
  bool run(RequestCode request) const {
    std::optional<R> before;
    if (request == Request::kAdd) {
      (void)table_.clear();
      (void)table_.read(0);  // record 0 is none: the read only clears the current record
    } else if (after_) {
      before = table_.rec;
    }
    st_.form_action = request;
    form_(st_);
    if (st_.form_action != Request::kDone) return false;
    if (after_) {
      std::optional<R> written;
      if (request != Request::kDelete) written = table_.rec;
      after_(request, before, written);
    }
    return true;
  }

  Station& st_;
  data::Table<R>& table_;
  screen::PageBrowser<Entry>& pages_;
  Procedure form_;
  AfterRequest<R> after_;
};

// The keys of a list's form without a hook (see ListForm::list_keys).
template <typename R, typename Entry>
std::function<screen::ListStep(keys::Key)> form_keys(Station& st, data::Table<R>& table,
                                                     screen::PageBrowser<Entry>& pages,
                                                     Procedure form, FormKeys which) {
  return ListForm<R, Entry>(st, table, pages, form).list_keys(which);
}

// The browse loop of a list whose form has no hook (see ListForm::browse).
template <typename R, typename Entry>
void browse(Station& st, data::Table<R>& table, screen::PageBrowser<Entry>& pages, Procedure form,
            screen::BrowseHooks hooks) {
  ListForm<R, Entry>(st, table, pages, form).browse(std::move(hooks));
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
  const data::UpdateResult r =
      data::run_update(table, label, st.form_action, form, &message, st.files);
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
  const bool add = st.form_action == Request::kAdd;
  form.record = add ? 0 : table.current_record();
  form.generation = add ? 0 : table.file().current().generation;
  return form;
}

}  // namespace kestrel
