// The import of an OFX statement: its securities found as funds, its transactions made the
// rows of their funds' plans (the same plans a CSV file makes), the rows the registries
// hold already left out, the plans written as a CSV file's are; then its positions
// compared with the registries and its prices set as NAVs.
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cp437.h"
#include "core/text.h"
#include "domain/fund_update.h"
#include "domain/transaction_rules.h"
#include "exchange/csv_writer.h"
#include "exchange/import_statement.h"
#include "exchange/import_values.h"
#include "exchange/ofx_statement.h"

namespace kestrel::exchange {

bool looks_like_ofx(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  text = trim_left(text);
  for (std::string_view start : {"OFXHEADER", "<?XML", "<?OFX", "<OFX>"}) {
    if (to_upper(text.substr(0, start.size())) == start) return true;
  }
  return false;
}

namespace import_detail {
namespace {

using domain::Amount;
using domain::TransactionShares;

// A fund's name is at most 30 characters.
constexpr std::size_t kNameLength = 30;

// A problem of a transaction: FILE: transaction FITID: reason.
void problem_of(Problems& problems, const OfxTransaction& t, std::string_view reason) {
  problems.add("transaction " + (t.fitid.empty() ? std::string("(no FITID)") : t.fitid), reason);
}

// The name of a new fund from its security's (code page 437): cut at the last blank within
// 30 characters, or at 30 when there is none.
std::string short_name(const std::string& name) {
  if (name.size() <= kNameLength) return name;
  const std::size_t blank = name.rfind(' ', kNameLength);
  const std::string cut =
      name.substr(0, blank == std::string::npos || blank == 0 ? kNameLength : blank);
  return std::string(trim_right(cut));
}

// What a security of the statement is to the import: the fund it is, or why it is none.
struct SecurityFund {
  std::string problem;   // empty: found or made
  std::size_t plan = 0;  // in the plans
};

// The statement's transactions into plans of their funds.
class StatementReader {
 public:
  StatementReader(const ImportOptions& options, const OfxStatement& statement,
                  data::Table<AccountRecord>& accounts, Problems& problems)
      : options_(options), statement_(statement), accounts_(accounts), problems_(problems) {
    for (const OfxSecurity& s : statement.securities)
      securities_.emplace(s.id, &s);
  }

  void read() {
    for (const auto& [id, abbreviation] : options_.security_funds) {
      if (!securities_.count(id))
        problems_.add(std::string_view("--fund " + id), "no security of the statement has this id");
    }
    for (const OfxTransaction& t : statement_.transactions)
      transaction(t);
    for (std::size_t i = 0; i < funds_.size() && i < rows_.size(); ++i) {
      std::vector<RegistryRecord>& rows = rows_[i];
      std::stable_sort(
          rows.begin(), rows.end(),
          [](const RegistryRecord& a, const RegistryRecord& b) { return a.date < b.date; });
      for (const RegistryRecord& r : rows)
        funds_[i].rows.push_back(r);
    }
    rows_.clear();
  }

  std::vector<FundPlan>& funds() { return funds_; }
  // The transactions that change no registry, as TYPE (and income type).
  std::vector<std::pair<const OfxTransaction*, std::string>>& skipped() { return skipped_; }
  // The funds made from securities whose name was shortened: the security's name.
  const std::map<std::string, std::string>& long_names() const { return long_names_; }

  // The abbreviation a security goes by (--fund, else its ticker), checked; nothing, the
  // reason in *why, when it names no fund the import can find or make.
  std::optional<std::string> abbreviation_of(const std::string& id, std::string* why) const {
    const auto s = securities_.find(id);
    if (s == securities_.end()) {
      *why = "security " + id + " is not in the statement's list of securities";
      return std::nullopt;
    }
    const auto mapped = options_.security_funds.find(id);
    const std::string typed = mapped != options_.security_funds.end()
                                  ? mapped->second
                                  : std::string(trim(s->second->ticker));
    const std::string how = mapped != options_.security_funds.end()
                                ? "--fund " + id + "=" + typed
                                : "the ticker " + typed + " of security " + id;
    const std::string map_it = "; map it with --fund " + id + "=ABBREVIATION";
    if (typed.empty()) {
      *why = "security " + id + " has no ticker" + map_it;
      return std::nullopt;
    }
    std::string bad;
    const std::optional<std::string> stored = read_stored_text(typed, &bad);
    if (!stored) {
      *why = how + ": " + bad + map_it;
      return std::nullopt;
    }
    if (stored->size() > 8) {
      *why = how + " is longer than 8 characters, as no abbreviation is" + map_it;
      return std::nullopt;
    }
    const std::string fixed = fixed_abbreviation(*stored);
    if (!registry_name_usable(fixed)) {
      *why = how + " cannot name a fund's registry file" + map_it;
      return std::nullopt;
    }
    return fixed;
  }

 private:
  void transaction(const OfxTransaction& t) {
    std::string_view action;
    if (t.type == "BUYMF") {
      action = domain::kDeposit;
    } else if (t.type == "SELLMF") {
      action = domain::kWithdraw;
    } else if (t.type == "REINVEST" && (t.income == "DIV" || t.income == "INTEREST")) {
      action = domain::kInterest;
    } else if (t.type == "REINVEST" && (t.income == "CGLONG" || t.income == "CGSHORT")) {
      action = domain::kCapitalGain;
    } else {
      skipped_.emplace_back(&t, t.income.empty() ? t.type : t.type + " " + t.income);
      return;
    }
    const std::size_t before = problems_.count();
    RegistryRecord rec;
    rec.action = action;
    if (t.date) {
      rec.date = *t.date;
    } else {
      problem_of(problems_, t, "no date (DTTRADE) from 1801 to 2099");
    }
    const auto amount = figure<11, 2>(t, "TOTAL", t.total, "an amount");
    const auto shares = figure<9, 3>(t, "UNITS", t.units, "units");
    auto nav = figure<7, 2>(t, "UNITPRICE", t.price, "a unit price");
    FundPlan* fund = fund_of(t);
    if (problems_.count() != before || !fund) return;
    rec.transaction = *amount;
    rec.shares = *shares;
    domain::sign_amount(rec);
    domain::sign_shares(rec);
    if (nav->is_zero()) {
      // A price of 0 is no price: the amount and the units give it, as in the form.
      if (!domain::nav_quotient_fits(rec.transaction, rec.shares)) {
        problem_of(problems_, t, "UNITPRICE 0, and TOTAL / UNITS is beyond the NAV field");
        return;
      }
      domain::nav_from_shares(rec);
    } else {
      rec.nav = *nav;
    }
    if (const auto beyond = domain::beyond_form(rec)) {
      problem_of(problems_, t,
                 std::string(beyond->figure) + " beyond the transaction form's field (at most " +
                     std::string(beyond->most) + ")");
      return;
    }
    const auto at = static_cast<std::size_t>(fund - funds_.data());
    if (rows_.size() <= at) rows_.resize(at + 1);
    rows_[at].push_back(rec);
  }

  // A number of the transaction read exactly into its field, without its sign (the action
  // gives it); nothing, the reason reported, when missing, 0 (but for a price) or bad.
  template <int T, int D>
  std::optional<Decimal<T, D>> figure(const OfxTransaction& t, std::string_view tag,
                                      const std::optional<std::string>& text,
                                      std::string_view what) {
    if (!text) {
      problem_of(problems_, t, "no " + std::string(tag) + " (" + std::string(what) + ")");
      return std::nullopt;
    }
    std::string_view digits = *text;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    std::string why;
    const std::optional<Decimal<T, D>> d = read_decimal<T, D>(digits, &why);
    if (!d) {
      problem_of(problems_, t, std::string(tag) + " " + *text + ": " + why);
    } else if (d->is_zero() && tag != "UNITPRICE") {
      problem_of(problems_, t,
                 std::string(tag) + " 0 (a transaction needs " + std::string(what) + ")");
      return std::nullopt;
    }
    return d;
  }

  // The plan of the fund of the transaction's security: found by abbreviation in ACCOUNTS
  // or made from the security. Nothing, the reason reported, when it cannot be.
  FundPlan* fund_of(const OfxTransaction& t) {
    if (const auto it = by_security_.find(t.security); it != by_security_.end()) {
      if (!it->second.problem.empty()) {
        problem_of(problems_, t, it->second.problem);
        return nullptr;
      }
      return &funds_[it->second.plan];
    }
    SecurityFund& sf = by_security_[t.security];
    std::string why;
    const std::optional<std::string> fixed =
        t.security.empty() ? std::nullopt : abbreviation_of(t.security, &why);
    if (t.security.empty()) why = "names no security (SECID)";
    if (!fixed) {
      sf.problem = why;
      problem_of(problems_, t, why);
      return nullptr;
    }
    const std::string key = to_upper(*fixed);
    if (const auto it = by_abbreviation_.find(key); it != by_abbreviation_.end()) {
      sf.plan = it->second;
      return &funds_[sf.plan];
    }
    FundPlan plan;
    if (!find_stored_fund(accounts_, *fixed, &plan)) {
      const OfxSecurity& s = *securities_.at(t.security);
      std::string bad;
      std::optional<std::string> name = read_stored_text(trim(s.name), &bad);
      if (!name) {
        sf.problem = "the name of security " + t.security + ": " + bad;
        problem_of(problems_, t, sf.problem);
        return nullptr;
      }
      if (name->empty()) name = fixed->substr(0, fixed->find_last_not_of('_') + 1);
      plan.abbreviation = *fixed;
      plan.name = short_name(*name);
      plan.name_text = cp437_to_utf8(plan.name);
      if (plan.name != *name) long_names_[plan.abbreviation] = std::string(trim(s.name));
    }
    sf.plan = funds_.size();
    by_abbreviation_.emplace(key, funds_.size());
    funds_.push_back(std::move(plan));
    return &funds_.back();
  }

  const ImportOptions& options_;
  const OfxStatement& statement_;
  data::Table<AccountRecord>& accounts_;
  Problems& problems_;
  std::unordered_map<std::string, const OfxSecurity*> securities_;  // by id
  std::unordered_map<std::string, SecurityFund> by_security_;
  std::unordered_map<std::string, std::size_t> by_abbreviation_;  // key -> funds_
  std::vector<FundPlan> funds_;
  std::vector<std::vector<RegistryRecord>> rows_;  // of funds_, in date order once read
  std::vector<std::pair<const OfxTransaction*, std::string>> skipped_;
  std::map<std::string, std::string> long_names_;
};

// A price of the statement, with its day.
struct Price {
  DayNumber date = 0;
  std::string text;
};

// After the import: each security's fund, as stored, with its registry; the positions
// compared with the registries' totals, and a price later than every transaction of a
// registry set as its fund's NAV, as the NAV window sets it.
class Afterwards {
 public:
  Afterwards(Directory& directory, const StatementReader& reader, const OfxStatement& statement,
             const std::string& file, std::ostream& err)
      : directory_(directory), reader_(reader), statement_(statement), file_(file), err_(err) {}

  bool run() {
    if (!directory_.accounts.is_open()) return true;  // no funds: nothing to compare or set
    // The latest price of each security, and its position.
    std::map<std::string, Price> prices;
    const auto offer = [&prices](const std::string& id, const std::optional<std::string>& text,
                                 const std::optional<DayNumber>& date) {
      if (!text || !date) return;
      Price& p = prices[id];
      if (*date >= p.date) p = {*date, *text};
    };
    for (const OfxSecurity& s : statement_.securities)
      offer(s.id, s.price, s.price_date);
    for (const OfxPosition& p : statement_.positions)
      offer(p.security, p.price, p.price_date);
    bool ok = true;
    for (const OfxSecurity& s : statement_.securities) {
      std::string why;
      const std::optional<std::string> fixed = reader_.abbreviation_of(s.id, &why);
      if (!fixed) continue;
      FundPlan found;
      if (!find_stored_fund(directory_.accounts, *fixed, &found)) continue;  // no fund here
      const AccountRecord fund = directory_.accounts.rec;
      const data::RecordNumber record = found.record;
      const std::uint32_t generation = found.generation;
      std::vector<RegistryRecord> registry;
      if (!read_registry(directory_.files, fund.abbreviation.str(), &registry, err_)) {
        ok = false;
        continue;
      }
      Decimal<18, 3> total;
      DayNumber last = 0;
      for (const RegistryRecord& r : registry) {
        total += Decimal<18, 3>::from(r.shares);
        last = std::max(last, r.date);
      }
      const std::string name = cp437_to_utf8(std::string(trim_right(fund.abbreviation.view())));
      for (const OfxPosition& p : statement_.positions) {
        if (p.security == s.id) compare(name, p, total);
      }
      if (const auto it = prices.find(s.id); it != prices.end() && it->second.date > last)
        ok &= set_nav(name, fund, record, generation, it->second);
    }
    return ok;
  }

 private:
  void compare(const std::string& name, const OfxPosition& p, Decimal<18, 3> total) {
    if (!p.units) return;
    std::string why;
    const auto units = read_decimal<18, 3>(*p.units, &why);
    if (units && *units == total) return;
    err_ << "kestrel-csv: " << file_ << ": warning: " << name << " holds " << decimal_text(total)
         << " shares in its registry, the statement's position "
         << (units ? decimal_text(*units) : *p.units)
         << " (the registry may have started before the statement)\n";
  }

  bool set_nav(const std::string& name, const AccountRecord& fund, data::RecordNumber record,
               std::uint32_t generation, const Price& price) {
    std::string why;
    const auto nav = read_decimal<7, 2>(price.text, &why);
    if (!nav || *nav < domain::Nav{}) {
      err_ << "kestrel-csv: " << file_ << ": warning: the price " << price.text << " of " << name
           << " is no NAV (" << (nav ? "negative" : why) << "); the NAV stays\n";
      return true;
    }
    // A NAV that is already the fund's is not set again, so that the same statement imported
    // twice leaves the fund as it was.
    if (*nav == fund.nav) return true;
    const domain::FundWriteResult w =
        domain::write_fund_nav(directory_.accounts, directory_.files, {record, generation}, *nav);
    if (w == domain::FundWrite::kWritten) return true;
    err_ << "kestrel-csv: "
         << failure(directory_.files.path(directory_.accounts.name()), w.status.code(),
                    w.status.os_error())
         << ": fund " << name << ": its NAV from the statement is not stored\n";
    return w == domain::FundWrite::kGone;
  }

  Directory& directory_;
  const StatementReader& reader_;
  const OfxStatement& statement_;
  const std::string& file_;
  std::ostream& err_;
};

}  // namespace

int import_statement(Env& env, const ImportOptions& options, const std::string& text,
                     std::ostream& err) {
  Problems problems(err, options.file);
  OfxStatement statement;
  std::string why;
  if (!read_ofx(text, &statement, &why)) {
    err << options.file << ':' << why << '\n';
    problems.finish();
    return 1;
  }
  Directory directory(env, options.directory);
  if (!open_accounts(directory, err)) return 1;
  StatementReader reader(options, statement, directory.accounts, problems);
  reader.read();
  if (problems.count() > 0) {
    problems.finish();
    return 1;
  }
  for (const auto& [t, type] : reader.skipped())
    err << options.file << ": transaction " << t->fitid << ": skipped: " << type << '\n';
  std::vector<FundPlan>& funds = reader.funds();
  std::size_t added = 0;
  std::size_t held = 0;
  if (write_unheld(env, options, directory, funds, &added, &held, err) != 0) return 1;
  std::ostream* out = options.out;
  for (const FundPlan& f : funds) {
    if (!out || !f.name_text.size()) continue;
    const std::string abbreviation = cp437_to_utf8(f.abbreviation);
    *out << "kestrel-csv: new fund " << abbreviation << ": " << f.name_text;
    if (const auto it = reader.long_names().find(f.abbreviation); it != reader.long_names().end())
      *out << " (the security's name " << it->second << " shortened to 30 characters)";
    *out << '\n';
  }
  const bool ok = Afterwards(directory, reader, statement, options.file, err).run();
  say_counts(options, added, held, reader.skipped().size());
  return ok ? 0 : 1;
}

}  // namespace import_detail
}  // namespace kestrel::exchange
