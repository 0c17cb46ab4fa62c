// A service that dies before it answers the health check: the window says so
// at once, with how it ended, and never shows its port, even when another
// program answers there right after.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <signal.h>

#include <cerrno>
#include <iostream>
#include <thread>

#include "e2e_support.h"
#include "listen_socket.h"
#include "stranger_listener.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

TEST(EarlyEnd, AServiceThatDiesBeforeItIsReadyIsReportedAtOnceAndItsPortNeverShown) {
  const struct {
    const char* mode;
    const char* how;
  } cases[] = {
      {"exit-at-start", "code=Some(1) signal=None"},
      {"crash-at-start", "code=None signal=Some(11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      ShellRun run;
      run.start(HELPER_SERVICE, c.mode, {"--report"});
      // Its id is gone once the shell has reaped it: from then on the shell
      // knows of its end. (Its last log line comes a little before that, and an
      // answer on the port while it is still exiting cannot be told apart from
      // its own.)
      const auto service = e2e::wait_for_roles(run.log, {"service"});
      ASSERT_TRUE(service.contains("service")) << run.shell->out();
      ASSERT_TRUE(test_support::eventually([&] { return ::kill(service.at("service"), 0) != 0 && errno == ESRCH; },
                                           30s, 1ms))
          << "the service still runs or was never reaped";
      const int64_t died_ns = test_support::monotonic_ns();
      const auto port = run.service_port();
      ASSERT_TRUE(port) << e2e::read_file(run.log);
      // Gone before the shell quits: the exit's port sweep would signal this
      // process, as whatever else still listens on the service's port.
      auto impostor = std::make_unique<e2e::StrangerListener>(test_support::listen_on_any_address(*port));
      ASSERT_TRUE(*impostor) << "cannot listen on the service's port " << *port;

      const auto shown = run.shell->wait_for_line("page-status: ", 30s);
      ASSERT_TRUE(shown) << run.shell->out() << run.shell->err();
      const double after_ms = static_cast<double>(shown->at_ns - died_ns) / 1e6;
      std::cout << "[ measured ] " << c.mode << ": service reaped -> failure text reported " << after_ms << " ms\n";
      // The health check would give up only after 30 s.
      EXPECT_LT(after_ms, 3000);
      EXPECT_EQ(run.reported("page-status"),
                std::string("\"启动 Kestovar 失败。\\n\\nKestovar sidecar 在就绪前退出：") + c.how + "\"");
      EXPECT_TRUE(run.reported("page-url").starts_with("plimsar://localhost/")) << run.shell->out();

      // Three more health-check pauses: the window never loads the port.
      std::this_thread::sleep_for(1500ms);
      for (const auto& request : impostor->requests()) {
        EXPECT_FALSE(request.starts_with("GET / ")) << "the window loaded the port's new owner; the service ended at "
                                                    << died_ns / 1000000 << " ms, requests:\n"
                                                    << testing::PrintToString(impostor->requests());
      }
      impostor.reset();
      e2e::quit_cleanly(*run.shell, 20s);
    }();
  }
}

}  // namespace
