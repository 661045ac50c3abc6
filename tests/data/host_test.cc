// What the service meets on the real host: links planted under its file names, the
// process's file-size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/halt_report.h"
#include "data/station.h"
#include "data/test_dir.h"

namespace kestrel::data {
namespace {

using testing::TestDir;

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream all;
  all << f.rdbuf();
  return all.str();
}

void dump(Service& service) {
  append_halt_dump(service, Halt("ACCOUNTS.DAT", kIoError, EIO), make_date(1992, 9, 30),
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
    dump(service);  // best effort: the halt goes on without its dump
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
  dump(service);
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("KESTREL.DMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(contents(dir.file("KESTREL.DMP")).find("ERROR CODE: 90"), std::string::npos);
}

TEST(Create, ADanglingLinkUnderTheDataFileNameIsNeitherALockNorFollowed) {
  TestDir dir;
  TestDir outside;
  const std::string target = outside.file("ACCOUNTS.DAT");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("ACCOUNTS.DAT").c_str()), 0);
  Service service(posix_env(), dir.path());
  Table<AccountRecord> t(service, "ACCOUNTS.DAT");
  t.open_shared();
  ASSERT_EQ(t.error(), kFileNotFound);
  t.create();
  EXPECT_EQ(t.error(), kAccessDenied);
  EXPECT_EQ(t.os_error(), EEXIST);
  EXPECT_FALSE(t.is_open());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ACCOUNTS.DAT")));
}

// In a child process with a file-size limit at the size of a new ACCOUNTS file: the add
// that grows it must halt with EFBIG and the host's text, not kill the process.
TEST(FileSizeLimit, AWritePastItHaltsWithTheHostsErrorInsteadOfKillingTheProgram) {
  TestDir dir;
  Env& env = posix_env();  // the program's host, set up as the program has it
  {
    Service s(env, dir.path());
    Table<AccountRecord> t(s, "ACCOUNTS.DAT");
    t.create();
    ASSERT_EQ(t.error(), kOk);
    t.close();
  }
  const auto size = static_cast<rlim_t>(std::filesystem::file_size(dir.file("ACCOUNTS.DAT")));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = size;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 1;  // no halt at all
    try {
      Service s(env, dir.path());
      Table<AccountRecord> t(s, "ACCOUNTS.DAT");
      t.open_shared();
      for (int i = 0; i < 1000 && t.error() == kOk; ++i) {
        t.rec = testing::fund("Fund " + std::to_string(i), "F" + std::to_string(i));
        t.add();
      }
    } catch (const Halt& h) {
      status =
          h.os_code() == EFBIG && h.lines().find(os_error_text(EFBIG)) != std::string::npos ? 0 : 2;
    } catch (...) {
      status = 3;
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no halt, 2: another error, 3: another exception";
}

}  // namespace
}  // namespace kestrel::data
