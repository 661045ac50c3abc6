// What the service meets on the real host: links planted under its file names, the
// process's file-size limit.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "data/file_internals.h"
#include "data/halt_report.h"
#include "data/loops.h"
#include "harness/files.h"
#include "harness/planted.h"
#include "harness/test_dir.h"
#include "platform/files.h"

namespace kestrel::data {
namespace {

using testing::TestDir;

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  return all.str();
}

OsError dump(Service& service) {
  return append_halt_dump(service, Halt("ACCOUNTS.DAT", kIoError, EIO), make_date(1992, 9, 30),
                          make_time(14, 7, 9));
}

TEST(HaltDump, ALinkPlantedUnderItsNameIsNeverFollowed) {
  for (const bool target_exists : {true, false}) {
    TestDir dir;
    TestDir outside;
    const std::string target = outside.file("elsewhere");
    if (target_exists) std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), dir.file("KESTREL.DMP").c_str()), 0);
    Service service(posix_env(), dir.path());
    EXPECT_EQ(dump(service).code, ELOOP);  // the halt goes on without its dump, and says so
    EXPECT_EQ(std::filesystem::exists(target), target_exists) << target_exists;
    if (target_exists) {
      EXPECT_EQ(contents(target), "keep");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("KESTREL.DMP"))) << target_exists;
  }
}

TEST(HaltDump, ANewDumpIsReadableAndWritableByItsOwnerOnly) {
  TestDir dir;
  Service service(posix_env(), dir.path());
  const mode_t saved = ::umask(022);
  EXPECT_TRUE(dump(service).ok());
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("KESTREL.DMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(contents(dir.file("KESTREL.DMP")).find("ERROR CODE: 90"), std::string::npos);
}

// A FIFO planted under the help file's name: reading it gives nothing at once, never
// waits for a writer (in a child, so that a wait cannot stop the tests); a link planted
// there is not followed.
TEST(HelpFile, AFifoUnderItsNameIsNotWaitedOn) {
  TestDir dir;
  ASSERT_EQ(::mkfifo(dir.file("KESTREL.HLP").c_str(), 0600), 0);
  std::ofstream(dir.file("plain")) << "help";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(5);
    const bool fifo_refused = !host_files().read_text(dir.file("KESTREL.HLP")).has_value();
    const bool plain_read = host_files().read_text(dir.file("plain")) == "help";
    const bool link_refused =
        ::symlink(dir.file("plain").c_str(), dir.file("LINK.HLP").c_str()) == 0 &&
        !host_files().read_text(dir.file("LINK.HLP")).has_value();
    ::_exit(fifo_refused && plain_read && link_refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "waited on the FIFO until killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// How the directory stands when the name is planted: new (every file is made), with
// ACCOUNTS and its keys, or with ACCOUNTS whose keys are gone (rebuilt, through runs).
enum class Base { kNew, kExisting, kKeysGone };

// Every name of ACCOUNTS (data, keys, journal, work and runs files) planted as a link or
// a FIFO, while a station opens, creates, rebuilds and adds: nothing outside and no other
// data file is touched, nothing waits on the FIFO, and a file the station needs that is
// not a regular file refuses the work with ACCESS DENIED.
TEST(PlantedFiles, AreNeverFollowedNorUsedAndTouchNothingElse) {
  const std::size_t budget = internal::rebuild_sort_budget;
  internal::rebuild_sort_budget = 256;  // a rebuild writes its runs file
  std::vector<std::string> names;
  {
    TestDir probe;
    Service s(posix_env(), probe.path());
    Table<AccountRecord> t(s, "ACCOUNTS.DAT");
    for (const std::string& path : t.paths().all())
      names.push_back(std::filesystem::path(path).filename().string());
  }
  ASSERT_GE(names.size(), 6u);
  for (const std::string& name : names) {
    const bool needed =
        !name.ends_with(".IXN") && !name.ends_with(".IXT") && !name.ends_with(".IXS");
    for (const testing::Plant plant : testing::kEveryPlant) {
      for (const Base base : {Base::kNew, Base::kExisting, Base::kKeysGone}) {
        const std::string context = name + " as " + testing::plant_name(plant) + ", base " +
                                    std::to_string(static_cast<int>(base));
        TestDir dir;
        TestDir outside;
        const std::string target = outside.file("victim");
        std::ofstream(target) << "the user's own file";
        {
          Service s(posix_env(), dir.path());
          Table<RegistryRecord> other(s, "GROWTH__");
          testing::TestStation::open_or_create(other);
          other.rec = testing::transaction(make_date(1992, 1, 1), 1.0);
          (void)other.add();
          if (base != Base::kNew) {
            Table<AccountRecord> t(s, "ACCOUNTS.DAT");
            testing::TestStation::open_or_create(t);
            for (int i = 0; i < 40; ++i) {
              t.rec = testing::fund("Fund " + std::to_string(i), "F" + std::to_string(i));
              (void)t.add();
            }
          }
        }
        if (base == Base::kKeysGone) {
          std::filesystem::remove(dir.file("ACCOUNTS.IX1"));
          std::filesystem::remove(dir.file("ACCOUNTS.IX2"));
        }
        const std::string other_bytes = contents(dir.file("GROWTH__.DAT"));
        const std::string planted = dir.file(name);
        ASSERT_TRUE(
            testing::plant(plant, planted, target, dir.file("GROWTH__.DAT"), outside.file("gone")))
            << context;

        // The station's work: open (create, rebuild) as the program does, then add.
        int code = kOk;
        try {
          Service s(posix_env(), dir.path());
          Table<AccountRecord> t(s, "ACCOUNTS.DAT");
          Status result = t.open(data::Sharing::kShared);
          if (result == kFileNotFound) result = t.create();
          if (result == kRebuildKeys) {
            result = t.open(data::Sharing::kExclusive);
            if (result.ok()) result = t.rebuild_keys();
            (void)t.close();
            result = t.open(data::Sharing::kShared);
          }
          code = result.code();
          if (t.is_open()) {
            t.rec = testing::fund("Planted", "PL");
            code = t.add().code();
          }
        } catch (const Halt& h) {
          code = h.code();
        }

        EXPECT_EQ(contents(target), "the user's own file") << context;
        EXPECT_FALSE(std::filesystem::exists(outside.file("gone"))) << context;
        EXPECT_EQ(contents(dir.file("GROWTH__.DAT")), other_bytes) << context;
        if (needed) {
          // A key file is rebuilt under its name when it must be: the link is replaced
          // by a real key file, never written through.
          const bool replaced =
              std::filesystem::is_regular_file(std::filesystem::symlink_status(planted));
          if (!replaced) {
            EXPECT_EQ(code, kAccessDenied) << context;
          }
        } else {
          EXPECT_EQ(code, kOk) << context;
        }
      }
    }
  }
  internal::rebuild_sort_budget = budget;
}

// In a child process with a file-size limit at the size of a new ACCOUNTS file: the add
// that grows it is refused as DISK FULL with EFBIG, and does not kill the process.
TEST(FileSizeLimit, AWritePastItIsRefusedAsDiskFullInsteadOfKillingTheProgram) {
  TestDir dir;
  Env& env = posix_env();  // the program's host, set up as the program has it
  {
    Service s(env, dir.path());
    Table<AccountRecord> t(s, "ACCOUNTS.DAT");
    ASSERT_EQ(t.create().code(), kOk);
    (void)t.close();
  }
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(dir.file("ACCOUNTS.DAT")));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = size;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 1;  // no error at all
    try {
      Service s(env, dir.path());
      Table<AccountRecord> t(s, "ACCOUNTS.DAT");
      Status result = t.open(data::Sharing::kShared);
      for (int i = 0; i < 1000 && result.ok(); ++i) {
        t.rec = testing::fund("Fund " + std::to_string(i), "F" + std::to_string(i));
        result = t.add();
      }
      if (!result.ok()) status = result == kDiskFull && result.os_error() == EFBIG ? 0 : 2;
    } catch (const Halt&) {
      status = 2;
    } catch (...) {
      status = 3;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another error, 3: another exception";
}

// A disk that fills up: every write from the nth one on fails with ENOSPC, until space
// is freed.
class FullDiskEnv : public EnvWrapper {
 public:
  FullDiskEnv() : EnvWrapper(posix_env()) {}
  OsError pwrite(int fd, const void* buf, std::size_t n, std::uint64_t offset) override {
    if (full_from != 0 && ++writes >= full_from) return {ENOSPC};
    return EnvWrapper::pwrite(fd, buf, n, offset);
  }
  long full_from = 0;
  long writes = 0;
};

// A full disk at any write of a change: before the change is marked in the key files the
// add is refused with DISK FULL and can be made again once there is room; after it, the
// add halts with the host's error (not as damage). Once space is freed the next start
// opens the files again with every acknowledged record, its keys in order.
TEST(FullDisk, RefusesOrHaltsWithTheHostsErrorAndTheNextStartRecovers) {
  // A registry whose one leaf is nearly full: the adds below split it.
  TestDir base;
  std::map<RecordNumber, DayNumber> base_records;
  {
    Service service(posix_env(), base.path());
    Table<RegistryRecord> t(service, "GROWTH__");
    testing::TestStation::open_or_create(t);
    for (int i = 0; i < 500; ++i) {
      t.rec = testing::transaction(make_date(1992, 1, 1) + i, 1.0);
      (void)t.add();
      base_records[t.current_record()] = t.rec.date;
    }
  }
  int refusals = 0;
  for (long full_from = 1;; ++full_from) {
    const std::string context = "disk full from write " + std::to_string(full_from);
    TestDir dir;
    for (const auto& f : std::filesystem::directory_iterator(base.path()))
      std::filesystem::copy(f.path(), dir.file(f.path().filename().string()));
    FullDiskEnv env;
    std::map<RecordNumber, DayNumber> acked = base_records;
    {
      Service service(env, dir.path());
      Table<RegistryRecord> t(service, "GROWTH__");
      ASSERT_EQ(t.open(data::Sharing::kShared).code(), kOk);
      env.full_from = 1;
      env.writes = -full_from + 1;
      try {
        bool refused = false;
        for (int i = 0; i < 20; ++i) {
          t.rec = testing::transaction(make_date(1992, 1, 1) + 3 * i, 2.0);
          Status s = t.add();
          if (s == kDiskFull) {
            // Refused before anything of it counted: once there is room, the same
            // record is written.
            EXPECT_EQ(s.os_error(), ENOSPC) << context;
            refused = true;
            ++refusals;
            env.full_from = 0;
            s = t.add();
          }
          ASSERT_EQ(s.code(), kOk) << context;
          acked[t.current_record()] = t.rec.date;
          if (refused) env.full_from = 1;  // full again: later writes fail as before
        }
        if (!refused) break;  // the whole sequence ran: every write has been the first to fail
      } catch (const Halt& h) {
        EXPECT_EQ(h.code(), kIoError) << context;
        EXPECT_EQ(h.os_code(), ENOSPC) << context;
      }
    }  // the program ends
    {
      // Started again while the disk is still full: a rebuild that has no room says so.
      env.full_from = 1;
      env.writes = 0;
      Service service(env, dir.path());
      Table<RegistryRecord> t(service, "GROWTH__");
      if (t.open(data::Sharing::kShared) == kRebuildKeys) {
        (void)t.open(data::Sharing::kExclusive);
        try {
          (void)t.rebuild_keys();
          ADD_FAILURE() << context << ": a rebuild without room went on";
        } catch (const Halt& h) {
          EXPECT_EQ(h.code(), kIoError) << context;
          EXPECT_EQ(h.os_code(), ENOSPC) << context;
        }
      }
    }
    env.full_from = 0;  // space freed
    Service service(env, dir.path());
    Table<RegistryRecord> t(service, "GROWTH__");
    testing::TestStation::open_recovering(t);
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << context;
    std::map<RecordNumber, DayNumber> found;
    std::vector<std::pair<DayNumber, RecordNumber>> by_key;
    (void)t.position(data::Start::records());
    while (t.next().ok())
      found[t.current_record()] = t.rec.date;
    (void)t.position(data::Start::key(RegistryRecord::kRegistryKey));
    while (t.next().ok())
      by_key.emplace_back(t.rec.date, t.current_record());
    // Every acknowledged record; at most the one in flight besides.
    for (const auto& [n, date] : acked) {
      EXPECT_TRUE(found.count(n) == 1 && found[n] == date) << context << ": record " << n;
    }
    EXPECT_LE(found.size(), acked.size() + 1) << context;
    std::vector<std::pair<DayNumber, RecordNumber>> want;
    for (const auto& [n, date] : found)
      want.emplace_back(date, n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(by_key, want) << context;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(refusals, 0) << "a full disk was never refused as DISK FULL";
}

// The host as it answers a data file that it opens for reading only: the read-write open
// refused (errno left at the refusal), the file then opened read-only.
class RefusedWrites : public EnvWrapper {
 public:
  explicit RefusedWrites(int refusal) : EnvWrapper(posix_env()), refusal_(refusal) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    if (create_exclusive || !path.ends_with("DEFAULT.DAT")) {
      return EnvWrapper::open(path, create_exclusive, read_only);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (read_only) *read_only = true;
    errno = refusal_;
    return fd;
  }

 private:
  int refusal_;
};

// A host that refuses every open of DEFAULT.DAT, as a file with no permissions does.
class DeniedOpens : public EnvWrapper {
 public:
  DeniedOpens() : EnvWrapper(posix_env()) {}
  int open(const std::string& path, bool create_exclusive, bool* read_only) override {
    if (!create_exclusive && path.ends_with("DEFAULT.DAT")) return -EACCES;
    return EnvWrapper::open(path, create_exclusive, read_only);
  }
};

std::string dos_line(int os) {
  return "DOS ERROR : " + std::to_string(os) + " " + os_error_text(os) + "\n";
}

// A read of a file not open opens it exclusively; when that fails, the halt box names the
// service's code and the host's answer to the call that failed.
TEST(HaltLines, AFailedOpenNamesTheHostsAnswerToTheCallThatFailed) {
  enum Host { kOtherStationHasItOpen, kOpenDenied, kWritesRefused, kReadOnlySystem, kGarbled };
  struct Case {
    Host host;
    const char* code;  // the ERROR CODE line
    std::string dos;   // the DOS ERROR line
  };
  const Case cases[] = {
      {kOtherStationHasItOpen, "ERROR CODE: 32 FILE IS ALREADY LOCKED\n", dos_line(EAGAIN)},
      {kOpenDenied, "ERROR CODE: 5 ACCESS DENIED\n", dos_line(EACCES)},
      {kWritesRefused, "ERROR CODE: 5 ACCESS DENIED\n", dos_line(EACCES)},
      {kReadOnlySystem, "ERROR CODE: 5 ACCESS DENIED\n", dos_line(EROFS)},
      // Nothing refused by the host: the service found the file garbled itself.
      {kGarbled, "ERROR CODE: 36 INVALID DATA FILE\n", "DOS ERROR :\n"},
  };
  for (const Case& c : cases) {
    TestDir dir;
    {
      Service s(posix_env(), dir.path());
      Table<DefaultRecord> t(s, "DEFAULT.DAT");
      ASSERT_EQ(t.create().code(), kOk);
      (void)t.close();
    }
    if (c.host == kGarbled) std::ofstream(dir.file("DEFAULT.DAT")) << std::string(4096, 'x');
    Service other(posix_env(), dir.path());
    Table<DefaultRecord> open_there(other, "DEFAULT.DAT");
    if (c.host == kOtherStationHasItOpen) {
      ASSERT_EQ(open_there.open(data::Sharing::kShared).code(), kOk);
    }
    DeniedOpens denied;
    RefusedWrites writes_refused(EACCES);
    RefusedWrites read_only_system(EROFS);
    Env& env = c.host == kOpenDenied       ? static_cast<Env&>(denied)
               : c.host == kWritesRefused  ? static_cast<Env&>(writes_refused)
               : c.host == kReadOnlySystem ? static_cast<Env&>(read_only_system)
                                           : posix_env();
    Service s(env, dir.path());
    Table<DefaultRecord> t(s, "DEFAULT.DAT");
    try {
      (void)t.read(1);
      ADD_FAILURE() << c.code << "no halt";
    } catch (const Halt& h) {
      EXPECT_EQ(h.lines(), std::string("DEFAULT.DAT\n") + c.code + c.dos);
    }
  }
}

// The same on the real host, where permissions stop the program (they do not stop root).
// The halt lines of a read from a file its user may not read or write. Root is not
// stopped by permissions: as root the test runs in a child that has become an ordinary
// user (nobody) first.
std::string halt_lines_without_permissions(mode_t mode) {
  TestDir dir;
  {
    Service s(posix_env(), dir.path());
    Table<DefaultRecord> t(s, "DEFAULT.DAT");
    (void)t.create();
    (void)t.close();
  }
  if (::chmod(dir.file("DEFAULT.DAT").c_str(), mode) != 0) return "chmod failed";
  Service s(posix_env(), dir.path());
  Table<DefaultRecord> t(s, "DEFAULT.DAT");
  try {
    (void)t.read(1);
  } catch (const Halt& h) {
    return h.lines();
  }
  return "no halt";
}

TEST(HaltLines, AFileWithoutPermissionsNamesPermissionDenied) {
  for (const mode_t mode : {mode_t{0}, mode_t{0444}}) {
    std::string lines;
    if (::geteuid() == 0) {
      std::string how;
      const std::optional<std::string> out = loops::in_child(
          [mode]() -> std::string {
            constexpr gid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
              return "could not become nobody";
            return halt_lines_without_permissions(mode);
          },
          &how);
      ASSERT_TRUE(out) << how;
      lines = *out;
    } else {
      lines = halt_lines_without_permissions(mode);
    }
    EXPECT_EQ(lines, "DEFAULT.DAT\nERROR CODE: 5 ACCESS DENIED\n" + dos_line(EACCES)) << mode;
  }
}

}  // namespace
}  // namespace kestrel::data
