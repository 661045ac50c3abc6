#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "data/rebuild_and_share.h"
#include "data/records.h"
#include "data/table.h"
#include "harness/test_dir.h"

namespace kestrel::testing {

// One station's files on a directory: several of them in one test behave like several
// computers sharing the directory.
struct TestStation {
  TestStation(Env& env, const std::string& dir)
      : service(env, dir),
        accounts(service, "ACCOUNTS.DAT"),
        registry(service, "GROWTH__"),
        defaults(service, "DEFAULT.DAT") {}

  // Opens a table for shared use, creating it when missing; the result of the last step.
  template <typename R>
  static data::Status open_or_make(data::Table<R>& t) {
    data::Status s = t.open(data::Sharing::kShared);
    if (!s.is(data::kFileNotFound)) return s;
    s = t.create();
    if (s.ok()) s = t.close();
    if (s.ok()) s = t.open(data::Sharing::kShared);
    return s;
  }
  // The same for a test that looks at the file's state afterwards, not at the result (a
  // file whose keys want a rebuild stays closed).
  template <typename R>
  static void open_or_create(data::Table<R>& t) {
    (void)open_or_make(t);
  }

  // Rebuilds the keys with exclusive access, then opens the table shared again.
  template <typename R>
  static void rebuild_and_open(data::Table<R>& t) {
    ASSERT_EQ(t.open(data::Sharing::kExclusive).code(), data::kOk);
    ASSERT_EQ(data::rebuild_and_share(t).code(), data::kOk);
  }

  // Opens a table the way the program does: shared; on 2 create; on 46 rebuild.
  template <typename R>
  static void open_recovering(data::Table<R>& t) {
    const data::Status s = open_or_make(t);
    if (s.is(data::kRebuildKeys)) {
      rebuild_and_open(t);
    } else {
      ASSERT_EQ(s.code(), data::kOk);
    }
  }

  data::Service service;
  data::Table<data::AccountRecord> accounts;
  data::Table<data::RegistryRecord> registry;
  data::Table<data::DefaultRecord> defaults;
};

// Two stations on a fresh test directory, through one Env of the test's (a FaultEnv, or
// one that counts or hooks what the stations do): the fixture of the tests of what one
// station sees of another's changes.
template <typename E>
struct TwoStations {
  TestDir dir;
  E env;
  TestStation a{env, dir.path()};
  TestStation b{env, dir.path()};
};

// Another station on the directory that makes one change to ACCOUNTS, the first time
// it is run: given to a screen as its idle procedure, while the station under test
// waits for keys.
struct ChangeMeanwhile {
  ChangeMeanwhile(const std::string& dir,
                  std::function<void(data::Table<data::AccountRecord>&)> make)
      : other(posix_env(), dir), change(std::move(make)) {
    TestStation::open_or_create(other.accounts);
  }
  void operator()() {
    if (done) return;
    change(other.accounts);
    done = true;
  }
  TestStation other;
  std::function<void(data::Table<data::AccountRecord>&)> change;
  bool done = false;
};

inline data::AccountRecord fund(const std::string& name, const std::string& abbrev,
                                double nav = 10.0) {
  data::AccountRecord a;
  a.name = name;
  a.abbreviation = abbrev;
  a.nav = Decimal<7, 2>::from_double(nav);
  return a;
}

inline data::RegistryRecord transaction(DayNumber date, double amount) {
  data::RegistryRecord r;
  r.date = date;
  r.transaction = Decimal<11, 2>::from_double(amount);
  r.nav = Decimal<7, 2>::from_double(10.0);
  r.shares = Decimal<9, 3>::from_double(amount / 10.0);
  r.action = amount < 0 ? "Withdraw" : "Deposit";
  return r;
}

// The records of a table in key order, as (record number, name or date).
template <typename R>
std::vector<data::RecordNumber> key_order(data::Table<R>& t, std::size_t key) {
  std::vector<data::RecordNumber> out;
  (void)t.position(data::Start::key(key));
  while (t.next().ok())
    out.push_back(t.current_record());
  return out;
}

template <typename R>
std::vector<data::RecordNumber> record_order(data::Table<R>& t) {
  std::vector<data::RecordNumber> out;
  (void)t.position(data::Start::records());
  while (t.next().ok())
    out.push_back(t.current_record());
  return out;
}

}  // namespace kestrel::testing
