// Wherever the environment points, the shell keeps its data and WebKit's in
// absolute folders of its own, never below the working directory it was
// started from: paths that are not UTF-8, a relative HOME, relative XDG dirs.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kId = "com.plimsar.desktop";

// The --output the stand-in service was started with, from its log.
std::string recorded_output(const fs::path& log) {
  const std::string text = e2e::read_file(log);
  const std::string option = " --output ";
  const auto at = text.find(option);
  if (at == std::string::npos) return "";
  const auto from = at + option.size();
  return text.substr(from, text.find('\n', from) - from);
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

fs::path passwd_home() {
  const passwd* entry = getpwuid(getuid());
  return entry ? fs::path(entry->pw_dir) : fs::path("/nonexistent");
}

// Folders of the user's real home that a case writes to, removed afterwards
// unless they were there before.
struct LeftInHome {
  std::vector<fs::path> made;
  explicit LeftInHome(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
      if (!fs::exists(folder)) made.push_back(folder);
    }
  }
  ~LeftInHome() {
    for (const auto& folder : made) fs::remove_all(folder);
  }
};

TEST(DataPlaces, NothingLandsInTheWorkingDirectoryAndTheServiceGetsAnAbsoluteOutput) {
  // HOME and the XDG dirs as "@/…" are placed in the case's installation;
  // nullopt is unset.
  using Env = std::map<std::string, std::optional<std::string>>;
  const fs::path pw = passwd_home();
  const struct {
    const char* name;
    Env env;
    std::string output;  // the expected --output, "@/…" as above
    bool web_data_kept;
  } cases[] = {
      {"non-UTF-8 XDG_DATA_HOME",
       {{"HOME", "@/home"}, {"XDG_DATA_HOME", "@/caf\xE9"}, {"XDG_CACHE_HOME", "@/cache"}},
       "@/caf\xE9/" + kId + "/Plimsar_Imports", false},
      {"non-UTF-8 HOME",
       {{"HOME", "@/h\xE9me"}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}},
       "@/h\xE9me/.local/share/" + kId + "/Plimsar_Imports", false},
      {"relative XDG_DATA_HOME and XDG_CACHE_HOME",
       {{"HOME", "@/home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}},
       "@/home/.local/share/" + kId + "/Plimsar_Imports", true},
      {"relative HOME: the passwd entry's home",
       {{"HOME", "home"}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}},
       (pw / ".local/share" / kId / "Plimsar_Imports").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      LeftInHome left({pw / ".local/share" / kId, pw / ".cache" / kId});
      e2e::ShellRun run;
      run.install_programs(HELPER_SERVICE);
      const auto placed = [&](const std::string& value) {
        return value.starts_with("@/") ? (run.install.root / value.substr(2)).string() : value;
      };
      Env env;
      for (const auto& [name, value] : c.env) env[name] = value ? std::optional(placed(*value)) : std::nullopt;
      const fs::path scratch = run.install.root / "scratch";
      fs::create_directories(scratch);
      const auto in_scratch = run.script("in_scratch.sh", "cd '" + scratch.string() + "' && exec \"$@\"");
      run.shell = run.launch("healthy", e2e::shell_options({"--report"}, env), in_scratch);
      ASSERT_TRUE(run.shell->wait_for_output("page-text: ", 60s)) << run.shell->out() << run.shell->err();

      const std::string output = recorded_output(run.log);
      EXPECT_EQ(output, placed(c.output));
      EXPECT_TRUE(fs::path(output).is_absolute()) << output;
      EXPECT_TRUE(fs::is_directory(output)) << output;
      const bool notice = run.shell->err().find("web pages keep no data between runs: ") != std::string::npos;
      EXPECT_EQ(notice, !c.web_data_kept) << run.shell->err();
      e2e::quit_cleanly(*run.shell);
      EXPECT_EQ(entries(scratch), std::vector<std::string>{}) << "written into the working directory";
    }();
  }
}

}  // namespace
