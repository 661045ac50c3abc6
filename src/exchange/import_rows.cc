// The reading of an import file: its header's layout, then each row's fields checked and
// gathered into the plan of the fund it names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cp437.h"
#include "core/text.h"
#include "domain/transaction_rules.h"
#include "exchange/import_plan.h"
#include "exchange/import_values.h"

namespace kestrel::exchange::import_detail {
namespace {

using domain::Amount;
using domain::TransactionShares;

// The header is matched without regard to letter case or surrounding white space, so " Nav " and
// "NAV" are the same column.
std::string folded(std::string_view name) {
  return to_upper(trim(name));
}

}  // namespace

// Reads the header: false when it does not make the rows readable (each reason reported).
bool read_header(const CsvRecord& header, Problems& problems, Layout* layout) {
  // Apart from an error in the header record itself, which ends the check at once, faults are
  // gathered in `ok`, so one run can report several of them. The layout must come in fresh,
  // because names are appended to it and an earlier marker position would count as a duplicate.
  const std::size_t line = header.line;
  if (!header.error.empty()) {
    problems.add(line, "header", header.error);
    return false;
  }
  // The kind has to be settled before the columns are placed, since it decides which names are
  // accepted. One of date, action or amount is enough: "abbreviation,nav,date" is a transactions
  // header, which then fails for its missing columns, while "name,abbreviation,nav,shares" is a
  // funds header.
  bool has_transaction_column = false;
  for (std::string_view f : header.fields) {
    const std::string n = folded(f);
    has_transaction_column |= n == "DATE" || n == "ACTION" || n == "AMOUNT";
    // Every field gets an entry, even an unknown or empty one, so that names.size() is the number
    // of fields each row must have and an index into a row also finds its column's name.
    layout->names.emplace_back(trim(f));
  }
  layout->kind = has_transaction_column ? Kind::kTransactions : Kind::kFunds;
  // A new Layout holds zeros here, which would read as "the first field"; npos has to stand for an
  // absent column before any is placed.
  layout->at.fill(std::string::npos);
  // A transactions file needs all seven columns, even though nav or shares may be empty in a row.
  // A funds file needs three.
  const auto required = [&](std::size_t c) {
    return layout->kind == Kind::kTransactions || c == kName || c == kAbbreviation || c == kNav;
  };
  // Shares may be left out of a funds file, so it is recognized there without being required.
  const auto wanted = [&](std::size_t c) { return required(c) || c == kShares; };
  bool ok = true;
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    const std::string n = folded(header.fields[i]);
    bool known = false;
    for (std::size_t c = 0; c < kColumnCount; ++c) {
      if (!wanted(c) || n != to_upper(kColumnNames[c])) continue;
      known = true;
      if (layout->at[c] != std::string::npos) {
        problems.add(line, kColumnNames[c], "given twice in the header");
        ok = false;
      }
      layout->at[c] = i;
    }
    // Marker is not one of kColumnNames, so it is placed apart. In a transactions file it stays
    // unknown and is refused.
    if (!known && layout->kind == Kind::kFunds && n == to_upper(kMarker)) {
      known = true;
      if (layout->marker != std::string::npos) {
        problems.add(line, kMarker, "given twice in the header");
        ok = false;
      }
      layout->marker = i;
    }
    // The value column is accepted without its position being kept, so nothing later reads it.
    if (!known && layout->kind == Kind::kFunds) known = n == to_upper(kValue);
    // Unknown columns fail the header instead of being skipped, so a misspelled optional column
    // such as "share" cannot silently lose its figures.
    if (!known) {
      problems.add(line, layout->names[i].empty() ? "header" : layout->names[i],
                   layout->kind == Kind::kTransactions
                       ? "not a column of transactions.csv (abbreviation, name, date, action, "
                         "amount, nav, shares)"
                       : "not a column of funds.csv (name, abbreviation, nav, marker, shares, "
                         "value)");
      ok = false;
    }
  }
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    if (required(c) && layout->at[c] == std::string::npos) {
      problems.add(line, kColumnNames[c], "missing from the header");
      ok = false;
    }
  }
  return ok;
}

namespace {

// The rows of the file, each checked and added to the plan of its fund.
class PlanReader {
 public:
  PlanReader(data::Table<AccountRecord>& accounts, Problems& problems, DayNumber today)
      : accounts_(accounts), problems_(problems), today_(today) {}

  void row(const Layout& layout, const CsvRecord& row) {
    // A record the CSV reader faulted is reported and dropped before its fields are used. The
    // reader's field index may lie outside the header's columns, in which case the problem is put
    // under "row".
    if (!row.error.empty()) {
      const std::string_view column = row.error_field < layout.names.size()
                                          ? std::string_view(layout.names[row.error_field])
                                          : std::string_view("row");
      problems_.add(row.line, column, row.error);
      return;
    }
    // This exact match is what makes every position in the layout a valid index into row.fields;
    // the functions below index without checking again.
    if (row.fields.size() != layout.names.size()) {
      problems_.add(row.line, "row",
                    std::to_string(row.fields.size()) + " fields where the header has " +
                        std::to_string(layout.names.size()));
      return;
    }
    if (layout.kind == Kind::kTransactions) {
      transaction_row(layout, row);
    } else {
      fund_row(layout, row);
    }
  }

  // Called once, after the last row: index_ and last_fund_ still hold positions in the vector that
  // is moved away here.
  std::vector<FundPlan> take_funds() { return std::move(funds_); }

 private:
  // The text of a field: trimmed, and converted to code page 437 when `cp437`.
  static std::string field_text(const CsvRecord& row, std::size_t at, bool cp437) {
    const std::string_view t = trim(row.fields[at]);
    return cp437 ? to_cp437(t) : std::string(t);
  }

  // The fund a row names: one already met in the file, one of ACCOUNTS, or a new one made
  // from the row's name. Nothing, the reasons reported, when it cannot be.
  FundPlan* fund_of(const Layout& layout, const CsvRecord& row) {
    // Rows of one fund mostly follow each other: the field as the last row gave it.
    const std::string_view raw = row.fields[layout.at[kAbbreviation]];
    // The raw field is compared before any trimming or conversion, so a repeat costs one string
    // comparison. A row that spells the same fund differently, "abc" after "ABC", misses here and
    // is found through index_ instead.
    if (last_fund_ < funds_.size() && raw == last_abbreviation_) return &funds_[last_fund_];
    FundPlan* fund = find_fund(layout, row);
    if (fund) {
      last_abbreviation_ = raw;
      // The position is kept rather than the pointer, because adding a later fund can reallocate
      // funds_ and leave the pointer dangling.
      last_fund_ = static_cast<std::size_t>(fund - funds_.data());
    }
    return fund;
  }

  // A name or abbreviation field as the program stores it; nothing, the reason reported,
  // when it cannot be stored as it is.
  std::optional<std::string> stored_field(const CsvRecord& row, std::size_t at,
                                          std::string_view column) {
    std::string why;
    std::optional<std::string> text = read_stored_text(trim(row.fields[at]), &why);
    if (!text) problems_.add(row.line, column, why);
    return text;
  }

  FundPlan* find_fund(const Layout& layout, const CsvRecord& row) {
    // Checks run from the abbreviation outward: a fund already met in the file, then ACCOUNTS,
    // then a new fund. The returned pointer holds only until the next fund is added.
    const std::optional<std::string> abbreviation =
        stored_field(row, layout.at[kAbbreviation], "abbreviation");
    if (!abbreviation) return nullptr;
    const std::string& typed = *abbreviation;
    if (typed.empty()) {
      problems_.add(row.line, "abbreviation", "empty");
      return nullptr;
    }
    // The length is that of the converted text, not of the bytes in the file.
    if (typed.size() > 8) {
      problems_.add(row.line, "abbreviation", "longer than 8 characters");
      return nullptr;
    }
    const std::string fixed = fixed_abbreviation(typed);
    // The abbreviation key is blind to the case of ASCII letters, as a lookup is.
    const std::string key = to_upper(fixed);
    if (const auto it = index_.find(key); it != index_.end()) return &funds_[it->second];
    FundPlan plan;
    plan.line = row.line;
    // For a fund that ACCOUNTS has, the row's name is not looked at, so it may be empty or differ
    // from the stored one.
    if (!find_stored_fund(accounts_, fixed, &plan)) {
      const std::optional<std::string> stored_name = stored_field(row, layout.at[kName], "name");
      if (!stored_name) return nullptr;
      const std::string& name = *stored_name;
      // The name and the registry file name are both checked before giving up, so a row wrong in
      // both gets two reports.
      bool ok = true;
      if (name.empty()) {
        problems_.add(row.line, "abbreviation",
                      "no fund has it, and the row gives no name to create one");
        ok = false;
      } else if (name.size() > 30) {
        problems_.add(row.line, "name", "longer than 30 characters");
        ok = false;
      }
      if (!registry_name_usable(fixed)) {
        problems_.add(row.line, "abbreviation",
                      cp437_to_utf8(fixed) +
                          (fixed.find('/') != std::string::npos
                               ? " cannot name a fund's registry file (a file name holds no '/')"
                               : " cannot name a fund's registry file (it is a file of the "
                                 "program's own)"));
        ok = false;
      }
      if (!ok) return nullptr;
      plan.abbreviation = fixed;
      plan.name = name;
      plan.name_text = trim(row.fields[layout.at[kName]]);
    }
    // The size before the push is the position the plan is about to take, so the key must be
    // entered first. A refused new fund never gets here, and each later row naming it is checked
    // and reported afresh.
    index_.emplace(key, funds_.size());
    funds_.push_back(std::move(plan));
    return &funds_.back();
  }

  // Reads a field with `read` (a reader of import_values.h) into *out; reports it when
  // bad, or when empty unless `empty_ok` (an empty field then gives nothing). False when
  // reported.
  template <class V, class Read>
  bool field(const CsvRecord& row, std::size_t at, std::string_view column, bool empty_ok,
             Read read, std::optional<V>* out) {
    // An accepted empty field returns true and leaves *out unset, so callers must test the
    // optional as well as the result.
    const std::string_view t = trim(row.fields[at]);
    if (t.empty()) {
      if (!empty_ok) problems_.add(row.line, column, "empty");
      return empty_ok;
    }
    std::string why;
    *out = read(t, &why);
    if (!*out) problems_.add(row.line, column, std::string(t) + ": " + why);
    return out->has_value();
  }

  template <int T, int D>
  bool number(const CsvRecord& row, std::size_t at, std::string_view column, bool empty_ok,
              std::optional<Decimal<T, D>>* out) {
    return field(row, at, column, empty_ok, read_decimal<T, D>, out);
  }

  void transaction_row(const Layout& layout, const CsvRecord& row) {
    // Comparing the count with this value later tells whether this row has had a problem,
    // whichever function reported it. That lets the checks go on after a fault and still keep the
    // row out of the plan.
    const std::size_t before = problems_.count();
    RegistryRecord rec;
    std::optional<DayNumber> date;
    const auto date_on_today = [this](std::string_view t, std::string* why) {
      return read_date(t, today_, why);
    };
    if (field(row, layout.at[kDate], "date", false, date_on_today, &date)) rec.date = *date;
    std::optional<std::string_view> action;
    if (field(row, layout.at[kAction], "action", false, read_action, &action)) rec.action = *action;
    std::optional<Amount> amount;
    std::optional<Nav> nav;
    std::optional<TransactionShares> shares;
    // The single & is deliberate in effect: it evaluates all three reads, so each bad figure is
    // reported. With && the first bad one would hide the others.
    const bool figures = number(row, layout.at[kAmount], "amount", false, &amount) &
                         number(row, layout.at[kNav], "nav", true, &nav) &
                         number(row, layout.at[kShares], "shares", true, &shares);
    // Completing needs a valid action, which decides the signs, and an amount that is present; a
    // row with a bad date or action therefore skips it.
    if (figures && problems_.count() == before) complete(row.line, amount, nav, shares, &rec);

    // The fund is looked up even for a row already found bad, so that faults in its abbreviation
    // or name are reported in the same run.
    FundPlan* fund = fund_of(layout, row);
    if (fund && !fund->exists && fund->line != row.line) {
      // Another row of a fund the file creates: a name it gives must be the same.
      const std::string_view text = trim(row.fields[layout.at[kName]]);
      if (!text.empty() && text != fund->name_text &&
          field_text(row, layout.at[kName], true) != fund->name) {
        problems_.add(row.line, "name",
                      "line " + std::to_string(fund->line) + " creates the fund " +
                          cp437_to_utf8(fund->abbreviation) + " under another name");
      }
    }
    if (fund && problems_.count() == before) fund->rows.push_back(rec);
  }

  // The figures of a transaction completed as the transaction form completes them.
  void complete(std::size_t line, std::optional<Amount> amount, std::optional<Nav> nav,
                std::optional<TransactionShares> shares, RegistryRecord* rec) {
    // The caller has made sure that the amount is there. Any problem reported below raises the
    // count, which keeps the record out of the plan even though it may be partly filled in.
    rec->transaction = *amount;
    if (rec->transaction.is_zero()) {
      problems_.add(line, "amount", "0 (a transaction needs an amount)");
      return;
    }
    // The amount gets its sign before anything is derived from it, so the quotients below are
    // worked out from the signed amount.
    domain::sign_amount(*rec);
    // The form's fields take no sign: only a withdrawal's figures are negative.
    if (!domain::is_withdrawal(*rec)) {
      const std::string action(trim_right(rec->action.view()));
      if (rec->transaction < Amount{}) {
        problems_.add(line, "amount", "negative for " + action + " (only a withdrawal is)");
        return;
      }
      if (shares && *shares < TransactionShares{}) {
        problems_.add(line, "shares", "negative for " + action + " (only a withdrawal's are)");
        return;
      }
    }
    // A NAV of 0 is no NAV, as in the form: the shares give it.
    if (nav && nav->is_zero()) nav.reset();
    if (nav && *nav < Nav{}) {
      problems_.add(line, "nav", "negative");
      return;
    }
    if (!nav && !shares) {
      problems_.add(line, "shares", "nav and shares both empty: one of them gives the other");
      return;
    }
    // With both figures given, nothing is derived. With the NAV alone, an amount of 100 at a NAV
    // of 12.5 gives 8.000 shares; the quotient is tested first so that one too large for the field
    // is reported instead of stored.
    if (nav) {
      rec->nav = *nav;
      if (shares) {
        rec->shares = *shares;
        domain::sign_shares(*rec);
      } else if (!domain::shares_quotient_fits(rec->transaction, *nav)) {
        problems_.add(line, "shares", "amount / nav is beyond the field");
        return;
      } else {
        domain::shares_from_nav(*rec);
      }
    } else {
      rec->shares = *shares;
      // Shares of 0 skip the test of the quotient and are reported by the zero check that follows.
      if (!shares->is_zero() && !domain::nav_quotient_fits(rec->transaction, *shares)) {
        problems_.add(line, "nav", "amount / shares is beyond the field");
        return;
      }
      domain::nav_from_shares(*rec);
    }
    // These checks see given and derived figures alike. A small amount at a high NAV, such as 1 /
    // 10000 = 0.0001, can come to 0.000 shares in three decimals, hence the separate wording. A
    // negative NAV here can only be a derived one, since a given one was refused above.
    if (rec->shares.is_zero()) {
      problems_.add(line, "shares",
                    nav && !shares ? "amount / nav is 0.000 (a transaction needs shares)"
                                   : "0 (a transaction needs shares)");
    } else if (rec->nav < Nav{}) {
      problems_.add(line, "nav", "amount / shares is negative");
    } else if (const auto beyond = domain::beyond_form(*rec)) {
      problems_.add(
          line, beyond->figure,
          "beyond the transaction form's field (at most " + std::string(beyond->most) + ")");
    }
  }

  void fund_row(const Layout& layout, const CsvRecord& row) {
    const std::size_t before = problems_.count();
    std::optional<Nav> nav;
    // An empty nav reads as success with no value, so the second test is needed before the figure
    // is used.
    if (number(row, layout.at[kNav], "nav", true, &nav) && nav) {
      if (*nav < Nav{}) {
        problems_.add(row.line, "nav", "negative");
      } else if (const auto most = domain::nav_beyond_screens(*nav)) {
        problems_.add(row.line, "nav", "beyond the NAV field (at most " + std::string(*most) + ")");
      }
    }
    const std::string typed = field_text(row, layout.at[kAbbreviation], true);
    // This lookup must come before fund_of(), which enters the row's own fund into index_;
    // afterwards every row would find itself and be called a duplicate. A funds file may name a
    // fund once, and "abc" and "ABC" count as the same one.
    const auto seen = index_.find(to_upper(fixed_abbreviation(typed)));
    if (!typed.empty() && seen != index_.end()) {
      problems_.add(row.line, "abbreviation",
                    "line " + std::to_string(funds_[seen->second].line) + " has it already");
      return;
    }
    // No marker column leaves this unset, while an empty field in a marker column gives a blank
    // marker, so the plan keeps the two cases apart.
    std::optional<std::string> marker;
    if (layout.marker != std::string::npos) {
      const std::string m = to_upper(trim(row.fields[layout.marker]));
      if (m == "UP") {
        marker = std::string(1, static_cast<char>(kArrowUp));
      } else if (m == "DOWN") {
        marker = std::string(1, static_cast<char>(kArrowDown));
      } else if (m == "=" || m.empty()) {
        marker = m.empty() ? " " : "=";
      } else {
        problems_.add(row.line, kMarker,
                      std::string(trim(row.fields[layout.marker])) + ": not up, down, = or empty");
      }
    }
    std::optional<Decimal<13, 3>> shares;
    if (layout.at[kShares] != std::string::npos) {
      if (number(row, layout.at[kShares], "shares", true, &shares) && shares &&
          *shares < Decimal<13, 3>{}) {
        problems_.add(row.line, "shares", "negative");
      }
    }
    FundPlan* fund = fund_of(layout, row);
    // The figures are stored only for a row without problems. The fund's entry itself stays in
    // funds_ either way, so a second row for it is still reported as a duplicate.
    if (fund && problems_.count() == before) {
      fund->nav = nav;
      fund->marker = marker;
      fund->shares = shares;
    }
  }

  // Lookups overwrite this table's record buffer and move its current record.
  data::Table<AccountRecord>& accounts_;
  Problems& problems_;
  DayNumber today_;
  std::vector<FundPlan> funds_;                         // in the order the file first names them
  std::unordered_map<std::string, std::size_t> index_;  // abbreviation key -> funds_
  std::string last_abbreviation_;                       // the field of the last row's fund
  // Larger than any position, so the first row cannot match before a fund has been found.
  std::size_t last_fund_ = SIZE_MAX;
};

}  // namespace

bool find_stored_fund(data::Table<AccountRecord>& accounts, const std::string& fixed,
                      FundPlan* plan) {
  // Without an open ACCOUNTS no fund is stored yet, so each fund the file names is treated as new.
  if (!accounts.is_open()) return false;
  // The key is taken from the table's own record buffer, which a successful read then replaces
  // with the stored record. When nothing is found, the plan is left untouched.
  accounts.rec.abbreviation = fixed;
  if (!accounts.read_by_key(AccountRecord::kAbbrevKey).ok()) return false;
  plan->exists = true;
  // The stored spelling replaces the file's. The record number and generation must be taken now,
  // before another lookup moves the table to a different record.
  plan->abbreviation = accounts.rec.abbreviation.str();
  plan->record = accounts.current_record();
  plan->generation = accounts.file().current().generation;
  return true;
}

std::vector<FundPlan> read_plans(CsvReader& reader, const Layout& layout,
                                 data::Table<AccountRecord>& accounts, Problems& problems,
                                 DayNumber today) {
  PlanReader plans(accounts, problems, today);
  CsvRecord row;
  // The loop ends alike at the end of the text and at a failed read, so the caller must ask the
  // file whether reading failed before it uses the plans, as import_file() does.
  while (reader.next(&row))
    plans.row(layout, row);
  return plans.take_funds();
}

}  // namespace kestrel::exchange::import_detail
