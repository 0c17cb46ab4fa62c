// What a page stores in the browser (local storage, IndexedDB, cookies) is
// there again after a restart: the service keeps its port, so the page keeps
// its origin, and cookies are kept on disk.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_support.h"
#include "listen_socket.h"

namespace page_state {

using namespace std::chrono_literals;
using e2e::ShellRun;

// The port of the latest service start the stand-in logged.
uint16_t latest_port(const ShellRun& run) {
  const std::string text = e2e::read_file(run.log);
  const std::regex port("--port (\\d+)");
  uint16_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), port); it != std::sregex_iterator(); ++it) {
    last = static_cast<uint16_t>(std::stoi((*it)[1]));
  }
  return last;
}

// Starts a shell of `run`'s installation on the stored-state page and returns
// what the page read back, and the port, once it has stored its values anew.
std::pair<std::string, uint16_t> one_run(ShellRun& run) {
  run.shell = run.launch("stored-state", e2e::shell_options({"--watch", "document.title"}));
  const auto line = run.shell->wait_for_line([](std::string_view text) { return text.starts_with("watch: \"read ") || text.starts_with("watch: \"failed"); }, 60s);
  std::string read = line ? line->text.substr(7) : "(nothing before the deadline)\n" + run.shell->out() + run.shell->err();
  const uint16_t port = latest_port(run);
  run.shell->signal(SIGTERM);
  e2e::expect_clean_exit(*run.shell);
  return {read, port};
}

TEST(PageState, StoredDataAndThePortOutliveARestart) {
  ShellRun run;
  run.install_programs(HOSTILE_SERVICE);
  const auto [first, first_port] = one_run(run);
  EXPECT_EQ(first, "\"read local=none idb=none cookie=none\"");
  ASSERT_NE(first_port, 0);

  const auto [second, second_port] = one_run(run);
  EXPECT_EQ(second, "\"read local=kept idb=kept cookie=kept\"") << "what the first run stored";
  EXPECT_EQ(second_port, first_port) << "the port was free, so the same one";

  // Someone else holds the port now: the service gets another, and starts.
  const int holder = test_support::listen_on_any_address(first_port);
  ASSERT_GE(holder, 0);
  const auto [third, third_port] = one_run(run);
  close(holder);
  EXPECT_NE(third_port, first_port);
  EXPECT_NE(third_port, 0);
  // Cookies are the host's whatever the port; the rest belongs to the origin.
  EXPECT_EQ(third, "\"read local=none idb=none cookie=kept\"") << "another port is another origin";
}

}  // namespace page_state
