// Running the process tools: search path, argument vector, standard streams,
// and calls from worker threads and from a running GLib main loop.

#include "framework/tool_run.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "eventually.h"
#include "process_fixture.h"
#include "tool_stubs.h"

namespace fw {
namespace {

using plimsar::test::Redirect;

// A pipe holding `content`, its write end kept open, so a reader never sees
// end of input unless it was given something else.
class FeedingPipe {
 public:
  explicit FeedingPipe(const std::string& content) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    (void)!::write(fds_[1], content.data(), content.size());
  }
  ~FeedingPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  FeedingPipe(const FeedingPipe&) = delete;
  FeedingPipe& operator=(const FeedingPipe&) = delete;
  int read_end() const { return fds_[0]; }

 private:
  int fds_[2];
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(RunCaptured, PassesEachArgumentAsItIsWithoutAShell) {
  const auto out = run_captured({"printf", "%s|", "a  b", "$HOME", "*", "", "'q'"});
  ASSERT_TRUE(out) << out.error().one_line();
  EXPECT_EQ(*out, "a  b|$HOME|*||'q'|");
}

TEST(RunCaptured, CollectsAllOfStdoutWhileStderrIsChatty) {
  // Both streams far beyond a pipe's buffer, stderr first: a run that does not
  // drain stderr while reading stdout hangs here.
  const auto out = run_captured(
      {"sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o; exit 7"});
  ASSERT_TRUE(out) << out.error().one_line();
  EXPECT_EQ(out->size(), 2000000u);
  EXPECT_EQ(out->find_first_not_of('o'), std::string::npos);
}

TEST(RunCaptured, GivesTheToolAnEmptyStandardInput) {
  // Our own standard input has data and never ends; the tool must see neither.
  FeedingPipe input("leaked\n");
  Redirect stdin_redirect(STDIN_FILENO, input.read_end());
  const auto out = run_captured({"sh", "-c", "if read -r line; then echo \"read:$line\"; else echo eof; fi"});
  ASSERT_TRUE(out) << out.error().one_line();
  EXPECT_EQ(*out, "eof\n");
}

TEST(RunCaptured, FailsOnlyWhenTheToolCannotBeStarted) {
  const auto failing = run_captured({"sh", "-c", "echo partial; echo noise >&2; exit 3"});
  ASSERT_TRUE(failing) << failing.error().one_line();
  EXPECT_EQ(*failing, "partial\n");

  const auto missing = run_captured({"plimsar-no-such-tool"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().one_line().find("plimsar-no-such-tool"), std::string::npos) << missing.error().one_line();
  EXPECT_NE(missing.error().one_line().find("No such file or directory"), std::string::npos)
      << missing.error().one_line();
}

TEST(RunCaptured, LooksToolsUpOnTheSearchPathOfTheMoment) {
  plimsar::test::TempDir dir;
  test_support::write_tool_stub(dir.path(), "plimsar-probe", "echo found\n");
  EXPECT_FALSE(run_captured({"plimsar-probe"}));
  {
    const char* old_path = std::getenv("PATH");
    plimsar::test::PathOverride path(dir.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    const auto out = run_captured({"plimsar-probe"});
    ASSERT_TRUE(out) << out.error().one_line();
    EXPECT_EQ(*out, "found\n");
  }
  EXPECT_FALSE(run_captured({"plimsar-probe"}));
}

TEST(RunInherited, UsesOurStandardStreamsAndWaitsForTheTool) {
  plimsar::test::TempDir dir;
  const auto out_path = dir / "out";
  const auto err_path = dir / "err";
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out_fd, 0);
  ASSERT_GE(err_fd, 0);
  Status status;
  {
    FeedingPipe input("fed\n");
    std::fflush(stdout);
    std::fflush(stderr);
    Redirect in(STDIN_FILENO, input.read_end());
    Redirect out(STDOUT_FILENO, out_fd);
    Redirect err(STDERR_FILENO, err_fd);
    // The pause shows that the run waits: the text is there once it returns.
    status = run_inherited({"sh", "-c", "read -r line; sleep 0.2; printf '%s' \"$line\"; printf complaint >&2; exit 1"});
  }
  ::close(out_fd);
  ::close(err_fd);
  ASSERT_TRUE(status) << status.error().one_line();
  EXPECT_EQ(read_file(out_path), "fed");
  EXPECT_EQ(read_file(err_path), "complaint");

  EXPECT_FALSE(run_inherited({"plimsar-no-such-tool"}));
}

// A tool stuck for good (as on a dead network file system) costs its time
// limit and no more, and does not stay behind.
TEST(ToolRuns, AToolThatHangsIsKilledAtItsTimeLimitAndTheRunFails) {
  plimsar::test::TempDir dir;
  const auto pid_file = dir / "pid";
  const std::vector<std::string> hang = {"sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"};
  const auto limit = std::chrono::milliseconds(300);
  for (const bool captured : {true, false}) {
    SCOPED_TRACE(captured ? "run_captured" : "run_inherited");
    std::filesystem::remove(pid_file);
    const auto started = std::chrono::steady_clock::now();
    Status outcome;
    if (captured) {
      auto output = run_captured(hang, limit);
      if (!output) outcome = fail(output.error());
    } else {
      outcome = run_inherited(hang, limit);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(outcome);
    if (outcome) continue;
    EXPECT_EQ(outcome.error().one_line(), "sh did not finish within 300 ms");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, std::chrono::seconds(5));
    std::string pid;
    std::ifstream(pid_file) >> pid;
    EXPECT_FALSE(pid.empty());
    if (pid.empty()) continue;
    EXPECT_TRUE(test_support::eventually([&] { return !plimsar::test::is_running(std::stoi(pid)); },
                                          std::chrono::seconds(10)));
  }
}

TEST(ToolRuns, WorkFromManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 15;
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < kRuns; ++i) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        const auto out = run_captured({"printf", "%s", word});
        if (out && *out == word && run_inherited({"true"})) ++good[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<std::size_t>(t)], kRuns) << "thread " << t;
}

TEST(ToolRuns, WorkInsideARunningMainLoop) {
  // The shutdown cleanup runs on the GTK main thread while its loop runs.
  struct Outcome {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Result<std::string> captured = std::string();
    Status inherited;
  } outcome;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* in_loop = static_cast<Outcome*>(data);
        in_loop->captured = run_captured({"printf", "in-loop"});
        in_loop->inherited = run_inherited({"true"});
        g_main_loop_quit(in_loop->loop);
        return G_SOURCE_REMOVE;
      },
      &outcome);
  g_main_loop_run(outcome.loop);
  g_main_loop_unref(outcome.loop);
  ASSERT_TRUE(outcome.captured) << outcome.captured.error().one_line();
  EXPECT_EQ(*outcome.captured, "in-loop");
  EXPECT_TRUE(outcome.inherited);
}

}  // namespace
}  // namespace fw
