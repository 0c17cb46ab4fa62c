// Parsing of the tools' output, the process listing, and the tree sweep on
// real process trees of the helper program.

#include "kestovar_sidecar/process_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "process_fixture.h"
#include "texts.h"

namespace plimsar {
namespace {

using test::ProcessLog;
using test::RecordedTools;
using test::TempDir;

TEST(OutputLines, DecodesAndSplitsAtLineFeeds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\n\n", {"one", ""}},
      {"a\rb\r", {"a\rb\r"}},      // a carriage return not before a line feed stays
      {"x\xFFy\n", {"x\uFFFDy"}},  // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(output_lines(c.bytes), c.lines);
  }
}

TEST(ParsePid, AcceptsDigitsWithOptionalPlusThatFitIn32Bits) {
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"0", 0u},           {"42", 42u},          {"+7", 7u},           {"007", 7u},
      {"4294967295", 4294967295u},               {"4294967296", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt},  {"++1", std::nullopt},
      {"1a", std::nullopt}, {" 1", std::nullopt}, {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& [text, pid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_pid(text), pid);
  }
}

TEST(ParsePsLine, Table) {
  struct Case {
    std::string line;
    std::optional<PsProcess> row;
  };
  const Case cases[] = {
      // ps pads its right-aligned number columns.
      {"    812       1 /opt/plimsar/kestovar_sidecar --host 0.0.0.0",
       PsProcess{812, 1, "/opt/plimsar/kestovar_sidecar --host 0.0.0.0"}},
      {"  5   4 sh -c  'a   b'  ", PsProcess{5, 4, "sh -c  'a   b'"}},
      {"\t9\t3\tcmd\targ\r", PsProcess{9, 3, "cmd\targ"}},
      // Unicode White_Space counts as padding too, also inside the line.
      {"\u30009\u00A03\u2003cmd\u2028", PsProcess{9, 3, "cmd"}},
      {"  +12   +1 cmd", PsProcess{12, 1, "cmd"}},
      {"  10   1 /opt/x/\uFFFD\uFFFDname", PsProcess{10, 1, "/opt/x/\uFFFD\uFFFDname"}},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"  12   1", std::nullopt},      // two numbers, no command
      {"  12   1   ", std::nullopt},
      {"  1a2   1 cmd", std::nullopt},  // a letter in the pid
      {"  12 4294967296 cmd", std::nullopt},
      {"  -12   1 cmd", std::nullopt},
      {"  12  -1 cmd", std::nullopt},
      {"PID PPID COMMAND", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_ps_line(c.line), c.row);
  }
}

TEST(ParsePsLine, InvalidUtf8InTheCommandYieldsReplacementCharacters) {
  const auto lines = output_lines("  10     1 /opt/x/\xC3\x28name --flag\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse_ps_line(lines[0]), (PsProcess{10, 1, "/opt/x/\uFFFD(name --flag"}));
}

TEST(ParsePidLines, SkipsLinesThatAreNotPids) {
  EXPECT_EQ(parse_pid_lines("\nabc\n  123  \n456\r\n-5\n"), (std::vector<uint32_t>{123, 456}));
  EXPECT_EQ(parse_pid_lines(""), std::vector<uint32_t>{});
}

TEST(ListProcesses, ReadsTheRealProcessTable) {
  TempDir dir;
  test::Reaper reaper;
  ProcessLog log(dir / "log");
  // Two blanks inside one argument: ps prints the argument as it is.
  const pid_t helper =
      test::spawn({test::helper_program().string(), "tree", log.path().string(), "S", "spaced  argument"});
  reaper.group(helper);
  log.wait_up({"S"});

  const auto rows = list_processes();
  ASSERT_TRUE(rows) << rows.error().one_line();
  std::map<uint32_t, PsProcess> by_pid;
  for (const auto& row : *rows) by_pid[row.pid] = row;

  ASSERT_TRUE(by_pid.contains(static_cast<uint32_t>(getpid())));
  EXPECT_EQ(by_pid[static_cast<uint32_t>(getpid())].ppid, static_cast<uint32_t>(getppid()));
  ASSERT_TRUE(by_pid.contains(static_cast<uint32_t>(helper)));
  EXPECT_EQ(by_pid[static_cast<uint32_t>(helper)],
            (PsProcess{static_cast<uint32_t>(helper), static_cast<uint32_t>(getpid()),
                       test::helper_program().string() + " tree " + log.path().string() + " S spaced  argument"}));
  for (const auto& row : *rows) EXPECT_FALSE(row.command.empty());
}

TEST(ListProcesses, FailsWhenPsCannotBeStarted) {
  RecordedTools tools({"pgrep", "kill"});  // the search path holds no ps
  const auto rows = list_processes();
  ASSERT_FALSE(rows);
  ASSERT_GE(rows.error().chain().size(), 2u);
  EXPECT_EQ(rows.error().chain()[0], text::kListProcessesFailed);
  EXPECT_NE(rows.error().one_line().find("ps"), std::string::npos) << rows.error().one_line();
}

class KillProcessTree : public testing::Test {
 protected:
  // Starts the helper tree `shape` and waits until all `names` are ready.
  std::map<std::string, test::Up> start_tree(const std::string& shape, const std::vector<std::string>& names) {
    const pid_t root = test::spawn({test::helper_program().string(), "tree", log_.path().string(), shape});
    reaper_.group(root);
    return log_.wait_up(names);
  }

  TempDir dir_;
  ProcessLog log_{dir_ / "log"};
  test::Reaper reaper_;
};

TEST_F(KillProcessTree, SignalsEveryProcessAfterItsChildrenDepthFirst) {
  struct Case {
    std::string shape;
    std::vector<std::string> names;
    // "pgrep X" / "kill X" for the tool runs expected, in order.
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"A", {"A"}, {"pgrep A", "kill A"}},
      {"A(B(C))", {"A", "B", "C"}, {"pgrep A", "pgrep B", "pgrep C", "kill C", "kill B", "kill A"}},
      {"A(B1(C),B2)",
       {"A", "B1", "B2", "C"},
       {"pgrep A", "pgrep B1", "pgrep C", "kill C", "kill B1", "pgrep B2", "kill B2", "kill A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    std::filesystem::remove(log_.path());
    const auto up = start_tree(c.shape, c.names);
    EXPECT_EQ(up.size(), c.names.size());
    if (up.size() != c.names.size()) continue;

    RecordedTools tools;
    const auto swept = kill_process_tree(static_cast<uint32_t>(up.at("A").pid));
    EXPECT_TRUE(swept);
    if (!swept) continue;
    const auto runs = tools.runs();

    EXPECT_EQ(tools.commands(), test::sweep_commands(c.runs, up));
    test::expect_signalled_by_kill_runs(runs, up, log_.wait_terms(c.names));
  }
}

TEST_F(KillProcessTree, WithoutPgrepFailsAndSignalsNobody) {
  const auto up = start_tree("A(B)", {"A", "B"});
  RecordedTools tools({"kill"});  // kill is there to be (wrongly) used; pgrep is not

  const auto result = kill_process_tree(static_cast<uint32_t>(up.at("A").pid));
  ASSERT_FALSE(result);
  ASSERT_GE(result.error().chain().size(), 2u);
  EXPECT_EQ(result.error().chain()[0], text::kListChildrenFailed);
  EXPECT_EQ(tools.commands(), std::vector<std::string>{});
  EXPECT_TRUE(test::is_running(up.at("A").pid));
  EXPECT_TRUE(test::is_running(up.at("B").pid));
  EXPECT_TRUE(log_.terms().empty());
}

TEST_F(KillProcessTree, IdsThatNameNoSingleProcessRunNoTool) {
  // kill would take 0 for our own process group and 4294967295 for -1, every
  // process we may signal. kill is left off the search path in case this ever
  // breaks, so that the test cannot take the machine down with it.
  RecordedTools tools({"pgrep"});
  for (const uint32_t pid : {0u, 2147483648u, 4294967295u}) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(kill_process_tree(pid));
  }
  EXPECT_EQ(tools.commands(), std::vector<std::string>{});
}

}  // namespace
}  // namespace plimsar
