// A quit the user asks for gives the pages their beforeunload first: a page
// with unsaved work asks, and staying keeps everything running. A quit by
// signal asks nothing, and a page that never answers holds nothing up.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "e2e_support.h"
#include "x11_probe.h"

namespace leave_prompt {

using namespace std::chrono_literals;
using e2e::ShellRun;

struct PromptRun {
  ShellRun run;
  x11_probe::Display display;
  ::Window window = 0;

  explicit PromptRun(const std::string& mode) {
    run.start(HOSTILE_SERVICE, mode, {"--watch", "location.href"});
    EXPECT_TRUE(run.shell->wait_for_output("watch: \"http://", 60s)) << run.shell->out() << run.shell->err();
    const auto found = display.find("Plimsar", 10s, run.shell->pid());
    EXPECT_TRUE(found);
    window = found.value_or(0);
    // A page the user never touched may not ask (browsers' rule): click it.
    xdotool("mousemove --window " + id() + " 400 300 click 1");
    std::this_thread::sleep_for(300ms);
  }
  std::string id() const { return std::to_string(window); }
  static void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  }
  void keys(const std::string& keys) const { xdotool("windowfocus --sync " + id() + " key --clearmodifiers " + keys); }
  bool asked_for_beforeunload() const {
    return test_support::eventually(
        [&] { return e2e::read_file(run.log).find("request GET /beforeunload\n") != std::string::npos; }, 10s);
  }
  // The service is the shell's child: its pid from the kernel's list.
  bool service_alive() const {
    const std::string pid = std::to_string(run.shell->pid());
    std::istringstream children(e2e::read_file("/proc/" + pid + "/task/" + pid + "/children"));
    pid_t child = 0;
    return static_cast<bool>(children >> child) && e2e::alive(child);
  }
};

TEST(LeavePrompt, AskedQuitsWaitForThePageAndStayingKeepsEverything) {
  const struct {
    const char* name;
    bool close_button;  // else Ctrl+Q
  } cases[] = {{"Ctrl+Q", false}, {"the close button", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      PromptRun page("unsaved");
      const auto quit = [&] {
        if (c.close_button) {
          page.display.request_close(page.window);
        } else {
          page.keys("ctrl+q");
        }
      };
      quit();
      ASSERT_TRUE(page.asked_for_beforeunload());
      // The prompt holds the quit, longer than the bound for unanswering pages.
      EXPECT_FALSE(page.run.shell->wait_for_exit(4500ms)) << "quit without waiting for the answer";
      page.keys("Escape");  // stay
      std::this_thread::sleep_for(1000ms);
      EXPECT_EQ(e2e::visible_windows("--pid " + std::to_string(page.run.shell->pid())), 1);
      EXPECT_TRUE(page.service_alive());
      EXPECT_EQ(page.run.shell->out().find("event: exit-requested"), std::string::npos);

      quit();
      std::this_thread::sleep_for(1000ms);
      page.keys("Return");  // leave
      e2e::expect_clean_exit(*page.run.shell, 30s);
    }();
  }
}

TEST(LeavePrompt, QuitsBySignalOrPastAnUnansweringPageAskNothing) {
  {
    SCOPED_TRACE("SIGTERM");
    PromptRun page("unsaved");
    page.run.shell->signal(SIGTERM);
    e2e::expect_clean_exit(*page.run.shell, 10s);
  }
  {
    SCOPED_TRACE("a page whose beforeunload does not return within the bound");
    PromptRun page("hung-unload");
    const int64_t asked_ns = test_support::monotonic_ns();
    page.keys("ctrl+q");
    // Measured to the shell's own exit: the waiting web process may outlive
    // it for a moment, holding the shell's output open.
    const auto exited = page.run.shell->wait_for_line("event: exit", 15s);
    ASSERT_TRUE(exited) << page.run.shell->out();
    EXPECT_LT(exited->at_ns - asked_ns, 5'500'000'000) << "held past the 3 s bound, by a page busy for 6 s";
    e2e::expect_clean_exit(*page.run.shell, 30s);
  }
}

}  // namespace leave_prompt
