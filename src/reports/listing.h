#pragma once

#include <cstddef>
#include <string>

#include "core/date.h"
#include "core/formats.h"
#include "core/text.h"
#include "data/table.h"
#include "program/station.h"
#include "reports/engine.h"

// The reports that list the records of one table in the order of one key, one detail
// band a record, then a totals band: the walk over the table written once, the reports
// giving their bands and what they make of each record.
namespace kestrel::reports {

// One run of a listing report. The frame's steps walk the table: the record current
// before the report is noted and the buffer cleared to the lowest values, the records are
// read from the lowest key on, each one listed printed in the detail band and added into
// the sums, then the totals band; at the end the noted record is read back (and the
// buffer put back as it was when there was none, or another station deleted it).
// The bands refer to the members: a report stays where it was made.
template <typename R>
class ListingReport {
 public:
  ListingReport(const ListingReport&) = delete;
  ListingReport& operator=(const ListingReport&) = delete;

  [[nodiscard]] ReportSteps steps() {
    ReportSteps s;
    s.report = &def_;
    s.prepare = [this] { prepare(); };
    s.remember = [this] {
      saved_ = table_.current_record();
      saved_rec_ = table_.rec;
      (void)table_.clear(data::ClearKind::kLowest);
    };
    s.first = [this] {
      (void)table_.position(data::Start::at_value(key_));
      return read_next();
    };
    s.detail = [this](Report& r) { r.print(detail_); };
    s.add = [this] { add(table_.rec); };
    s.next = [this] { return read_next(); };
    s.totals = [this](Report& r) {
      before_totals();
      r.print(totals_);
    };
    s.restore = [this] {
      // The record that was current before the report; the buffer as it was when there
      // was none, or when another station deleted it meanwhile.
      if (!table_.read(saved_).ok()) table_.rec = saved_rec_;
    };
    return s;
  }

 protected:
  ListingReport(Station& st, data::Table<R>& table, std::size_t key)
      : st_(st), table_(table), key_(key) {}
  virtual ~ListingReport() = default;

  // Before the walk: the title and the band values; the sums zeroed.
  virtual void prepare() = 0;
  // A record read: whether it is listed; when it is, the values its detail band shows
  // beside the record's own fields are made.
  virtual bool listed(const R& record) = 0;
  // A listed record, after its detail band: added into the sums.
  virtual void add(const R& record) = 0;
  // After the last record: the sums that the totals band shows and that come from others.
  virtual void before_totals() {}

  // The title on the page header's first line, centred in its 80 characters.
  void set_title(const std::string& title) { def_.header->lines[0] = centre(title, 80); }

  Station& st_;
  ReportDef def_;
  Band detail_, totals_;
  // The date a page header shows at `line`, `col`: today's, read when the header is
  // printed, so that a header printed after midnight shows the new day (and the clock is
  // not read for every record).
  [[nodiscard]] BandField today_field(int line, int col) const {
    return copied(line, col, static_cast<int>(formats::kReportDate.width()),
                  [&st = st_] { return formats::kReportDate.format_date(st.clock.today()); });
  }

 private:
  // Reads on in key order to the next record listed; false at the end of the table.
  bool read_next() {
    for (;;) {
      const bool found = table_.next().ok();
      if (found && !listed(table_.rec)) continue;
      return found;
    }
  }

  data::Table<R>& table_;
  std::size_t key_;
  data::RecordNumber saved_ = 0;
  R saved_rec_;
};

// A listing report of class `Listing` (made on the station) printed up to the viewer, to
// the devices given.
template <typename Listing>
Outcome print_listing(Station& st, const Devices& devices, Delivery& delivery) {
  Listing report(st);
  return print_report(st, report.steps(), devices, delivery);
}

// A listing report of class `Listing` run as its procedure, to the devices given.
template <typename Listing>
[[noreturn]] void run_listing(Station& st, const Devices& devices) {
  Listing report(st);
  run_report(st, report.steps(), devices);
}

}  // namespace kestrel::reports
