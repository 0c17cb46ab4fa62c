#include "kestovar_sidecar/launch_params.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "scoped_env.h"

namespace fs = std::filesystem;

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

fw::AppPaths paths_for_executable(const fs::path& exe) { return fw::AppPaths("com.example.test", "plimsar", exe); }

TEST(SidecarArgs, SixArgumentsInOrder) {
  struct Case {
    uint16_t port;
    const char* digits;
  } cases[] = {{1, "1"}, {18234, "18234"}, {65535, "65535"}};
  for (const auto& c : cases) {
    EXPECT_EQ(plimsar::sidecar_args(c.port, "/data/Plimsar_Imports"),
              (std::vector<std::string>{"--host", "0.0.0.0", "--port", c.digits, "--output", "/data/Plimsar_Imports"}));
  }
}

// Paths are bytes: the service must be told the very directory that was made.
TEST(OutputDir, CreatedAndPassedUnderItsTrueNameWhenItIsNotUtf8) {
  TempDir tmp;
  const fs::path data_home = tmp.path / "caf\xE9-data";  // Latin-1 é: not UTF-8
  ScopedEnv xdg("XDG_DATA_HOME", data_home.c_str());
  auto dir = plimsar::kestovar_output_dir(paths_for_executable("/nowhere/bin/plimsar"));
  ASSERT_TRUE(dir) << dir.error().one_line();
  EXPECT_EQ(*dir, data_home / "com.example.test" / "Plimsar_Imports");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(plimsar::sidecar_args(9, *dir)[5], dir->native());
  EXPECT_TRUE(fs::is_directory(plimsar::sidecar_args(9, *dir)[5]));
}

TEST(OutputDir, AnExistingDirectoryIsReturnedAndARegularFileIsAnError) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path.c_str());
  const auto paths = paths_for_executable("/nowhere/bin/plimsar");
  const fs::path expected = tmp.path / "com.example.test" / "Plimsar_Imports";

  fs::create_directories(expected);
  std::ofstream(expected / "kept.txt") << "user data";
  auto again = plimsar::kestovar_output_dir(paths);
  ASSERT_TRUE(again) << again.error().one_line();
  EXPECT_EQ(*again, expected);
  EXPECT_TRUE(fs::exists(expected / "kept.txt"));

  fs::remove_all(expected);
  std::ofstream(expected) << "a file in the way";
  auto blocked = plimsar::kestovar_output_dir(paths);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain(), (std::vector<std::string>{"创建 Kestovar 输出目录失败", "File exists (os error 17)"}));
}

TEST(OutputDir, NoHomeDirectoryIsAnError) {
  // Without HOME the passwd entry stands in; only a user with neither has no
  // data directory. A forked child takes a uid that has no passwd entry.
  if (getuid() != 0) GTEST_SKIP() << "needs root to switch to a uid without a passwd entry";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    if (setuid(54321) != 0) _exit(3);
    auto dir = plimsar::kestovar_output_dir(paths_for_executable("/nowhere/bin/plimsar"));
    const bool ok = !dir && dir.error().chain() == std::vector<std::string>{"无法解析桌面端数据目录", "unknown path"};
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 3: could not switch uid";
}

TEST(BrowsersPath, FoundForAnyExistingEntryFollowingLinks) {
  TempDir tmp;
  fs::create_directories(tmp.path / "bin");
  const fs::path resources = tmp.path / "share" / "plimsar";
  const fs::path entry = resources / "playwright-browsers";
  const auto paths = paths_for_executable(tmp.path / "bin" / "plimsar");

  EXPECT_FALSE(plimsar::playwright_browsers_path(paths)) << "no resources directory";
  fs::create_directories(resources);
  EXPECT_FALSE(plimsar::playwright_browsers_path(paths)) << "no entry";

  struct Case {
    const char* name;
    std::function<void()> make;
    bool found;
  } cases[] = {
      {"directory", [&] { fs::create_directory(entry); }, true},
      {"regular file", [&] { std::ofstream(entry) << "x"; }, true},
      {"link to an existing entry", [&] { fs::create_directory(tmp.path / "real"); fs::create_symlink(tmp.path / "real", entry); }, true},
      {"dangling link", [&] { fs::create_symlink(tmp.path / "gone", entry); }, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(entry);
    fs::remove_all(tmp.path / "real");
    c.make();
    auto found = plimsar::playwright_browsers_path(paths);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(*found, fs::canonical(resources) / "playwright-browsers") << c.name;
      EXPECT_TRUE(found->is_absolute());
    }
  }
}

TEST(ServiceUrls, LoopbackWithThePortInDecimal) {
  EXPECT_EQ(plimsar::service_url(18234), "http://127.0.0.1:18234/");
  EXPECT_EQ(plimsar::health_url(18234), "http://127.0.0.1:18234/api/healthz");
  EXPECT_EQ(plimsar::health_url(1), "http://127.0.0.1:1/api/healthz");
}

}  // namespace
