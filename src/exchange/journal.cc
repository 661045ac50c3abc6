#include "exchange/journal.h"

#include <algorithm>
#include <set>

#include "core/cp437.h"
#include "core/text.h"
#include "domain/transaction_rules.h"
#include "exchange/csv_writer.h"

namespace kestrel::exchange {
namespace {

constexpr std::string_view kCash = "Assets:Cash";
constexpr std::string_view kFunds = "Assets:Funds:";
constexpr std::string_view kAdjustments = "Equity:Share adjustments";
constexpr std::string_view kConversion = "Equity:Conversion";
// Interest and capital gains are income reinvested in the fund: their shares come from
// these accounts of the fund, so that only deposits and withdrawals move Assets:Cash.
constexpr std::string_view kInterest = "Income:Interest:";
constexpr std::string_view kCapitalGains = "Income:Capital gains:";

// The nudge of a price whose value falls on a half cent, in units of 10^-13 dollars: a
// fund's shares are below 10^10, so the value moves by less than a tenth of a cent.
constexpr int kNudgedDecimals = 13;

std::string decimal(std::int64_t units, int decimals) {
  char text[kMaxDecimalText];
  return {text, put_decimal(text, units, decimals)};
}

template <int T, int D>
std::string money(Decimal<T, D> d) {
  return "$" + decimal(d.units(), D);
}

std::string date_text(DayNumber d) {
  char text[16];
  return {text, put_iso_date(text, d)};
}

// How a fund appears in the journal: its commodity and its account.
struct FundNames {
  std::string commodity;  // as written after an amount: quoted unless plain letters
  std::string account;
  std::string interest;  // the fund's income accounts
  std::string capital_gains;
};

// Names from `bases`, one each, unique: a base that needed no change keeps its name,
// and the others (and any that a reserved name takes) get "~2", "~3", ... when taken.
std::vector<std::string> unique_names(const std::vector<std::string>& bases,
                                      const std::vector<bool>& changed,
                                      std::set<std::string> used) {
  std::vector<std::string> names(bases.size());
  for (std::size_t i = 0; i < bases.size(); ++i)
    if (!changed[i] && used.insert(bases[i]).second) names[i] = bases[i];
  for (std::size_t i = 0; i < bases.size(); ++i) {
    if (!names[i].empty()) continue;
    std::string name = bases[i];
    for (int n = 2; !used.insert(name).second; ++n)
      name = bases[i] + "~" + std::to_string(n);
    names[i] = name;
  }
  return names;
}

// Each character that `bad` picks becomes '_'; *changed when there was one.
template <typename Bad>
std::string replaced(std::string text, Bad bad, bool* changed) {
  *changed = std::any_of(text.begin(), text.end(), bad);
  std::replace_if(text.begin(), text.end(), bad, '_');
  return text;
}

// The abbreviation as a commodity: hledger's quoted symbols take any character but a
// double quote and a semicolon, ledger's any but a double quote and a backslash; those
// become '_'. The commodity is the account's name too, where ':' (a sub-account) and
// blanks (two end the name) become '_'.
std::vector<FundNames> fund_names(const std::vector<ExportFund>& funds) {
  std::vector<std::string> symbols, accounts;
  std::vector<bool> symbol_changed, account_changed;
  for (const ExportFund& f : funds) {
    bool changed = false;
    symbols.push_back(replaced(
        f.abbreviation.empty() ? std::string("FUND") : f.abbreviation,
        [](char c) { return c == '"' || c == ';' || c == '\\'; }, &changed));
    symbol_changed.push_back(changed || f.abbreviation.empty());
  }
  symbols = unique_names(symbols, symbol_changed, {"$"});
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    bool changed = false;
    accounts.push_back(replaced(
        symbols[i], [](char c) { return c == ':' || c == ' '; }, &changed));
    account_changed.push_back(changed || symbol_changed[i]);
  }
  accounts = unique_names(accounts, account_changed, {});
  std::vector<FundNames> out;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::string& symbol = symbols[i];
    const bool plain = std::all_of(symbol.begin(), symbol.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    out.push_back({plain ? symbol : "\"" + symbol + "\"", std::string(kFunds) + accounts[i],
                   std::string(kInterest) + accounts[i], std::string(kCapitalGains) + accounts[i]});
  }
  return out;
}

// An entry's description: a semicolon would start a comment, and a leading '(', '*' or
// '!' would read as a code or a status.
std::string description(std::string text) {
  std::replace(text.begin(), text.end(), ';', ',');
  if (!text.empty() && (text[0] == '(' || text[0] == '*' || text[0] == '!')) text.insert(0, "- ");
  return text;
}

class JournalWriter {
 public:
  JournalWriter(const std::vector<ExportFund>& funds, DayNumber today, ExportOutput& out)
      : names_(fund_names(funds)), today_(today), out_(out) {
    width_ = kAdjustments.size();
    for (const FundNames& n : names_)
      width_ = std::max(width_, n.capital_gains.size());
    width_ += 4;
  }

  void header() {
    put("; The funds of a KESTREL data directory and their transactions, written by\n"
        "; kestrel-csv on " +
        date_text(today_) +
        ". Each fund's shares are a commodity named by its\n"
        "; abbreviation, priced at the fund's NAV of that day:\n"
        ";   hledger -f kestrel.journal balance --value=end\n"
        "; shows each fund's value as the fund list does.\n\n"
        "commodity $\n    format $1,000.00\n\n");
    for (const FundNames& n : names_)
      put("commodity " + n.commodity + "\n    format 1,000.000 " + n.commodity + "\n\n");
    // Every account the entries may use is declared, so that strict checks accept them.
    for (const std::string_view a : {kCash, kAdjustments, kConversion})
      put("account " + std::string(a) + "\n");
    for (const FundNames& n : names_)
      put("account " + n.account + "\naccount " + n.interest + "\naccount " + n.capital_gains +
          "\n");
    put("\n");
  }

  // The start of a pass over the fund's registry.
  void begin(const ExportFund& f, std::size_t index) {
    fund_ = &f;
    names_at_ = &names_[index];
    registry_shares_ = {};
    put("; " + f.name + " (" + f.abbreviation + ")\n\n");
  }

  void transaction(const data::RegistryRecord& r) {
    registry_shares_ += Decimal<18, 3>::from(r.shares);
    const bool dated = is_valid_date(r.date);
    std::string action = cp437_to_utf8(r.action.clipped());
    if (action.empty()) action = "Transaction";
    put(date_text(dated ? r.date : today_) + " " + description(action + " | " + fund_->name) +
        "\n");
    if (!dated) put("    ; the registry gives this transaction no date\n");
    const std::string shares = shares_text(r.shares.units());
    const std::int64_t s = r.shares.units(), a = r.transaction.units(), n = r.nav.units();
    __extension__ using Wide = __int128;
    if (n > 0 && s != 0 && static_cast<Wide>(s) * n == static_cast<Wide>(a) * 1000) {
      posting(names_at_->account, shares + " @ " + money(r.nav));
    } else if (s != 0 && (a == 0 || (a < 0) == (s < 0))) {
      // The amount as the total price: its sign is that of the shares.
      posting(names_at_->account,
              shares + " @@ $" + decimal(a < 0 ? -a : a, 2) + "  ; NAV " + money(r.nav));
    } else {
      // No shares, or shares and amount of opposite signs: no price can say it, so the
      // shares and the dollars each balance against a conversion account.
      put("    ; shares and amount of opposite signs, or no shares\n");
      posting(names_at_->account, shares);
      if (s != 0) posting(kConversion, shares_text(-s));
      if (a != 0) posting(kConversion, money(r.transaction));
    }
    const std::string_view kind = trim_right(r.action.view());
    posting(kind == domain::kInterest      ? std::string_view(names_at_->interest)
            : kind == domain::kCapitalGain ? std::string_view(names_at_->capital_gains)
                                           : kCash,
            money(-r.transaction));
    put("\n");
    out_.spill();
  }

  // After the registry: the stored shares, and today's price.
  void end() {
    const auto stored = Decimal<18, 3>::from(fund_->rec.shares);
    const Decimal<18, 3> missing = stored - registry_shares_;
    if (!missing.is_zero()) {
      put(date_text(today_) + " " +
          description("Shares as the fund list holds them | " + fund_->name) +
          "\n    ; the fund's shares less the sum of its registry's\n");
      posting(names_at_->account, shares_text(missing.units()));
      posting(kAdjustments, shares_text(-missing.units()));
      put("\n");
    }
    const std::int64_t nav = fund_->rec.nav.units(), shares = fund_->rec.shares.units();
    __extension__ using Wide = __int128;
    const Wide product = static_cast<Wide>(nav) * shares;  // in 10^-5 dollars
    const bool half_cent = (product < 0 ? -product : product) % 1000 == 500;
    std::string price = money(fund_->rec.nav);
    if (half_cent) {
      put("; shares x NAV falls on a half cent: the price lies 10^-13 dollars beyond the\n"
          "; NAV, so that the value rounds away from zero as the program rounds it\n");
      const std::int64_t scaled = nav * decimal::pow10(kNudgedDecimals - 2);
      price = "$" + decimal(scaled + (nav < 0 ? -1 : 1), kNudgedDecimals);
    }
    put("P " + date_text(today_) + " " + names_at_->commodity + " " + price + "\n\n");
  }

 private:
  std::string shares_text(std::int64_t units) const {
    return decimal(units, 3) + " " + names_at_->commodity;
  }
  void posting(std::string_view account, const std::string& amount) {
    std::string line = "    ";
    line += account;
    line.append(width_ - account.size(), ' ');
    line += amount;
    line += '\n';
    put(line);
  }
  void put(const std::string& text) { out_.text().append(text); }

  std::vector<FundNames> names_;
  DayNumber today_;
  ExportOutput& out_;
  std::size_t width_ = 0;
  const ExportFund* fund_ = nullptr;
  const FundNames* names_at_ = nullptr;
  Decimal<18, 3> registry_shares_;
};

}  // namespace

bool write_journal(ExportReader& reader, const std::vector<ExportFund>& funds, DayNumber today,
                   ExportOutput& out, std::string* error) {
  JournalWriter journal(funds, today, out);
  journal.header();
  for (std::size_t i = 0; i < funds.size(); ++i) {
    const std::uint64_t mark = out.mark();
    const bool read = reader.read_registry(
        funds[i],
        [&] {
          out.rewind(mark);
          journal.begin(funds[i], i);
        },
        [&](const data::RegistryRecord& r) { journal.transaction(r); }, error);
    if (!read) return false;
    journal.end();
  }
  return true;
}

}  // namespace kestrel::exchange
