// Quitting with a dialog open: whatever the page or a download opened, the
// shell answers it and is gone, as with nothing open.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "e2e_support.h"
#include "x11_probe.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

TEST(Quit, EndsWhateverDialogIsOpen) {
  const struct {
    const char* name;
    const char* mode;
    bool own_window;  // the dialog is a window of its own (the page's alert is drawn inside the page)
  } cases[] = {
      {"the print dialog", "print-dialog", true},
      {"the save dialog", "download-attachment", true},
      {"an alert", "alert-dialog", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      run.start(HOSTILE_SERVICE, c.mode, {"--watch", "location.href"});
      ASSERT_TRUE(run.shell->wait_for_output("watch: \"http://", 60s)) << run.shell->out() << run.shell->err();
      if (c.own_window) {
        ASSERT_TRUE(test_support::eventually([&] { return e2e::visible_windows("--pid " + std::to_string(run.shell->pid())) >= 2; }, 20s))
            << "no dialog came up";
      } else {
        ASSERT_TRUE(test_support::eventually(
            [&] { return e2e::read_file(run.log).find("request GET /alerting\n") != std::string::npos; }, 20s));
        std::this_thread::sleep_for(500ms);  // the alert follows the request's answer
      }
      run.shell->signal(SIGTERM);
      // Without the answer, the print dialog held the process for minutes.
      e2e::expect_clean_exit(*run.shell, 10s);
    }();
  }
}

}  // namespace
