// Where the application's data goes, whatever the environment holds: never
// below the working directory.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "framework/paths.h"
#include "scoped_env.h"
#include "web_data_folders.h"

namespace fs = std::filesystem;

namespace {

using test_support::ScopedEnv;

// kBase is the prefix of every absolute path the cases set, so expected folders are built from it,
// and kId is the application id that names the folder of this application below each base
// directory.
const fs::path kBase = "/srv/u";
const std::string kId = "com.example.test";

// The home directory of the passwd entry for the real user id, or an empty path when getpwuid
// finds no entry; the case whose HOME is relative expects its folders below this directory.
fs::path passwd_home() {
  const passwd* entry = getpwuid(getuid());
  return entry ? fs::path(entry->pw_dir) : fs::path();
}

// Each row pairs a path with whether it should pass: a path whose text is valid still fails when
// it is relative, and the empty string fails as a relative path too.
TEST(PassesAsUtf8Text, OnlyAbsoluteValidUtf8Paths) {
  const struct {
    const char* path;
    bool passes;
  } cases[] = {{"/srv/data", true},          {"/srv/caf\xC3\xA9", true}, {"/srv/caf\xE9", false},
               {"/srv/\xC3", false},          {"relative/data", false},   {"", false}};
  for (const auto& c : cases) EXPECT_EQ(fw::passes_as_utf8_text(c.path), c.passes) << c.path;
}

// The four variables cover a relative value, a value starting with "./", an absolute one and an
// empty one; after the call only the absolute one may still be set.
TEST(ForgetRelativeBaseDirs, UnsetsRelativeValuesAndKeepsAbsoluteOnes) {
  ScopedEnv home("HOME", "rel-home");
  ScopedEnv data("XDG_DATA_HOME", "./data");
  ScopedEnv cache("XDG_CACHE_HOME", "/abs/cache");
  ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  fw::forget_relative_base_dirs();
  EXPECT_EQ(getenv("HOME"), nullptr);
  EXPECT_EQ(getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_STREQ(getenv("XDG_CACHE_HOME"), "/abs/cache");
  EXPECT_EQ(getenv("XDG_RUNTIME_DIR"), nullptr) << "empty is relative too";
}

// nullptr: the variable is unset. Expected folders are relative to kBase,
// except where a case names the passwd entry's home.
TEST(WebDataFolders, AbsoluteFoldersOfOursOrAReasonToKeepNothing) {
  // Read once, before the cases, because the rows for a relative HOME name folders below it.
  const fs::path pw = passwd_home();
  const struct {
    const char* name;
    const char *home, *data_home, *cache_home;
    fs::path data, cache;   // empty data: no folders, pages keep nothing
    fs::path output_base;   // the data directory the service's output goes into
  } cases[] = {
      {"all absolute", "/srv/u/home", "/srv/u/data", "/srv/u/cache", kBase / "data" / kId / "webkit",
       kBase / "cache" / kId / "webkit", kBase / "data" / kId},
      {"relative XDG dirs count as unset", "/srv/u/home", "data", "./cache",
       kBase / "home/.local/share" / kId / "webkit", kBase / "home/.cache" / kId / "webkit",
       kBase / "home/.local/share" / kId},
      {"relative HOME counts as none", "home", nullptr, nullptr, pw / ".local/share" / kId / "webkit",
       pw / ".cache" / kId / "webkit", pw / ".local/share" / kId},
      {"non-UTF-8 data home", "/srv/u/home", "/srv/u/caf\xE9", "/srv/u/cache", {}, {},
       kBase / "caf\xE9" / kId},
      {"non-UTF-8 HOME", "/srv/u/h\xE9me", nullptr, nullptr, {}, {}, kBase / "h\xE9me/.local/share" / kId},
      {"non-UTF-8 cache home: the cache moves below the data", "/srv/u/home", "/srv/u/data",
       "/srv/u/c\xE9", kBase / "data" / kId / "webkit", kBase / "data" / kId / "webkit-cache", kBase / "data" / kId},
  };
  // The data directory is checked in every row, including the rows where web_data_folders fails,
  // so a directory whose path is not valid text still counts as a data directory for the service's
  // output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data_home), cache("XDG_CACHE_HOME", c.cache_home);
    const fw::AppPaths paths(kId, "plimsar", fs::path("/nowhere/bin/plimsar"));
    const auto data_dir = paths.data_dir();
    EXPECT_TRUE(data_dir) << data_dir.error().one_line();
    if (data_dir) {
      EXPECT_EQ(*data_dir, c.output_base);
    }
    const auto folders = fw::detail::web_data_folders(paths);
    // An empty expected data folder means web_data_folders must fail, and its message must start
    // with the fixed prefix and show the path with the bad byte replaced.
    if (c.data.empty()) {
      EXPECT_FALSE(folders);
      if (folders) continue;
      const std::string why = folders.error().one_line();
      EXPECT_TRUE(why.starts_with("WebKit cannot take this path as text: /srv/u/")) << why;
      EXPECT_NE(why.find("\xEF\xBF\xBD"), std::string::npos) << "the bad byte shows as U+FFFD: " << why;
      continue;
    }
    // In the row for the non-UTF-8 cache home, the data folder is still usable, so the cache is
    // expected at data/kId/webkit-cache instead of the whole call failing.
    EXPECT_TRUE(folders) << folders.error().one_line();
    if (!folders) continue;
    EXPECT_EQ(folders->data, c.data);
    EXPECT_EQ(folders->cache, c.cache);
  }
}

}  // namespace
