// The startup end to end: the real window, the real sidecar start, the health
// check, and what the window shows in the end.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

TEST(Startup, TheReferenceServiceIsShownInTheWindow) {
  ShellRun run;
  run.start(SHIPPED_SIDECAR, "", {"--report", "--quit-after-report"});
  e2e::expect_clean_exit(*run.shell);

  const std::string url = run.reported("page-url");
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:\d+/)"))) << run.shell->out();
  const std::string text = run.reported("page-text");
  EXPECT_NE(text.find("Kestovar"), std::string::npos) << text;
  const auto output_dir = run.install.data / "com.plimsar.desktop" / "Plimsar_Imports";
  EXPECT_TRUE(std::filesystem::is_directory(output_dir));
  EXPECT_NE(text.find(output_dir.string()), std::string::npos) << "the service shows its output directory: " << text;
  // The service's own log lines reach the shell's standard output, prefixed;
  // its health request among them.
  EXPECT_NE(run.shell->out().find("[kestovar-sidecar] "), std::string::npos) << run.shell->out();
  EXPECT_NE(run.shell->out().find("/api/healthz"), std::string::npos) << run.shell->out();
}

TEST(Startup, TheSidecarGetsItsArgumentsAndItsOutputIsForwardedLineByLine) {
  ShellRun run;
  run.start(HELPER_SERVICE, "healthy", {"--report", "--quit-after-report"});
  e2e::expect_clean_exit(*run.shell);
  auto port = run.service_port();
  ASSERT_TRUE(port) << e2e::read_file(run.log);
  const auto output_dir = run.install.data / "com.plimsar.desktop" / "Plimsar_Imports";
  EXPECT_NE(e2e::read_file(run.log).find("argv --host 0.0.0.0 --port " + std::to_string(*port) + " --output " +
                                         output_dir.string() + "\n"),
            std::string::npos)
      << e2e::read_file(run.log);
  EXPECT_EQ(run.reported("page-url"), "http://127.0.0.1:" + std::to_string(*port) + "/");
  EXPECT_EQ(run.reported("page-text"), "\"helper service page\"");
  // The payload keeps its line feed and the shell adds its own.
  EXPECT_NE(run.shell->out().find("[kestovar-sidecar] helper service up in mode healthy\n\n"), std::string::npos)
      << run.shell->out();
}

// A path is bytes on Linux: a data directory whose name is not UTF-8 (an
// invalid byte, a cut-short sequence) reaches the service unchanged.
TEST(Startup, ADataDirectoryWhosePathIsNotUtf8ReachesTheServiceByteForByte) {
  ShellRun run;
  run.install_programs(HELPER_SERVICE);
  const std::filesystem::path data = run.install.root / "data \xff\xfe \xc3( \xc3\xa9";
  run.shell = run.launch("healthy", e2e::shell_options({"--report", "--quit-after-report"}, {{"XDG_DATA_HOME", data.native()}}));
  e2e::expect_clean_exit(*run.shell);
  const auto output_dir = data / "com.plimsar.desktop" / "Plimsar_Imports";
  EXPECT_TRUE(std::filesystem::is_directory(output_dir));
  const auto port = run.service_port();
  ASSERT_TRUE(port) << e2e::read_file(run.log);
  EXPECT_NE(e2e::read_file(run.log).find("argv --host 0.0.0.0 --port " + std::to_string(*port) + " --output " +
                                         output_dir.native() + "\n"),
            std::string::npos)
      << e2e::read_file(run.log);
  EXPECT_EQ(run.reported("page-url"), "http://127.0.0.1:" + std::to_string(*port) + "/");
}

TEST(Startup, TheBrowserBundleInTheResourcesIsPassedOnOrTheInheritedValueKept) {
  struct Case {
    const char* name;
    bool bundle;
    std::optional<std::string> inherited;
    std::function<std::string(const ShellRun&)> expected;
  } cases[] = {
      {"bundle present", true, "/inherited",
       [](const ShellRun& run) { return (run.install.root / "share/plimsar/playwright-browsers").string(); }},
      {"no bundle, inherited value", false, "/inherited", [](const ShellRun&) { return std::string("/inherited"); }},
      {"no bundle, nothing inherited", false, std::nullopt, [](const ShellRun&) { return std::string("(unset)"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run;
    if (c.bundle) std::filesystem::create_directories(run.install.root / "share/plimsar/playwright-browsers");
    run.start(HELPER_SERVICE, "healthy", {"--report", "--quit-after-report"}, {{"PLAYWRIGHT_BROWSERS_PATH", c.inherited}});
    e2e::expect_clean_exit(*run.shell);
    EXPECT_NE(e2e::read_file(run.log).find("browsers " + c.expected(run) + "\n"), std::string::npos)
        << e2e::read_file(run.log);
  }
}

struct FailureCase {
  const char* name;
  std::function<void(ShellRun&)> start;
  std::function<std::string(const ShellRun&)> expected_message;  // after the headline and blank line
  bool exact;
};

TEST(Startup, EachFailureIsShownUnderTheHeadline) {
  const FailureCase cases[] = {
      {"missing sidecar",
       [](ShellRun& run) { run.start("", "", {"--report"}); },
       [](const ShellRun& run) {
         return "启动 Kestovar sidecar 失败: Failed to execute child process “" +
                (run.install.bin / "kestovar_sidecar").string() + "” (No such file or directory)";
       },
       true},
      {"service that never becomes healthy",
       [](ShellRun& run) { run.start(HELPER_SERVICE, "never-healthy", {"--report", "--health-ms", "1500", "100", "500"}); },
       [](const ShellRun& run) {
         const auto port = run.service_port();
         return "Kestovar sidecar 启动超时：http://127.0.0.1:" + (port ? std::to_string(*port) : "?") + "/api/healthz";
       },
       true},
      {"output directory blocked by a file",
       [](ShellRun& run) {
         std::filesystem::create_directories(run.install.data / "com.plimsar.desktop");
         std::ofstream(run.install.data / "com.plimsar.desktop" / "Plimsar_Imports") << "in the way";
         run.start(HELPER_SERVICE, "healthy", {"--report"});
       },
       [](const ShellRun&) { return std::string("创建 Kestovar 输出目录失败: File exists (os error 17)"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      c.start(run);
      ASSERT_TRUE(run.shell->wait_for_output("page-status: ", 60s)) << run.shell->out() << run.shell->err();
      const std::string expected = "启动 Kestovar 失败。\\n\\n" + c.expected_message(run);
      EXPECT_EQ(run.reported("page-status"), "\"" + expected + "\"");
      EXPECT_TRUE(run.reported("page-url").starts_with("plimsar://localhost/")) << "stays on the loading page";
      // The shell writes nothing of its own about the failure.
      EXPECT_EQ(run.shell->err().find("失败"), std::string::npos) << run.shell->err();
      e2e::quit_cleanly(*run.shell);
    }();
  }
}

// A shell started with its standard output or error closed (from a launcher
// that gives it none, or `>&-` in a script) still shows its service and quits
// cleanly: the closed number must not go to the first file the shell opens.
TEST(Startup, ClosedStandardDescriptorsChangeNothing) {
  for (const std::string redirect : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(redirect);
    ShellRun run;
    run.install_programs(HOSTILE_SERVICE);
    const auto wrapper = run.script("closed.sh", "exec \"$@\" " + redirect);
    run.shell = run.launch("plain", e2e::shell_options({}), wrapper);
    // The window asked the service for its page: it was shown.
    EXPECT_TRUE(test_support::eventually(
        [&] { return e2e::read_file(run.log).find("request GET /\n") != std::string::npos; }, 30s))
        << e2e::read_file(run.log);
    e2e::quit_cleanly(*run.shell, 30s);
  }
}

}  // namespace
