// What a user can do when the service fails: a failed start is retried by
// reloading the loading page, and a service that stopped while shown is
// shown as stopped and started again by the page's button.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "listen_socket.h"
#include "session_bus.h"
#include "stranger_listener.h"
#include "x11_probe.h"

namespace recovery {

using namespace std::chrono_literals;
using e2e::ShellRun;

// What the harness watches: the address, the spinner's animation and whether
// it is hidden from assistive technology, and the text of the loading page's
// status or of the stopped page.
constexpr char kWatched[] =
    "location.href + ' | ' + (document.querySelector('.spinner') ? "
    "getComputedStyle(document.querySelector('.spinner')).animationName + '/' + "
    "document.querySelector('.spinner').getAttribute('aria-hidden') : '-') + ' | ' + "
    "(document.getElementById('status') || document.getElementById('stopped') || {}).textContent";

struct Watched {
  std::string text;
  int64_t at_ns = 0;
};

// The first watched value that starts with `prefix`.
std::optional<Watched> wait_for_watch(test_support::Launched& shell, const std::string& prefix,
                                      std::chrono::milliseconds limit) {
  const auto line = shell.wait_for_line([&](std::string_view text) { return text.starts_with("watch: \"" + prefix); },
                                        limit);
  if (!line) return std::nullopt;
  return Watched{line->text, line->at_ns};
}

// Runs `script` in the window, as the harness's --eval-from does.
void run_in_window(const std::filesystem::path& file, const std::string& script) {
  std::ofstream(file.string() + ".part") << script;
  std::filesystem::rename(file.string() + ".part", file);
}

std::size_t services_started(const ShellRun& run) {
  const std::string log = e2e::read_file(run.log);
  std::size_t count = 0;
  for (auto at = log.find("up service "); at != std::string::npos; at = log.find("up service ", at + 1)) ++count;
  return count;
}

// Runs `code` in the window and gives its value as JSON ("" when none came).
std::string evaluate(const test_support::Launched& shell, const std::filesystem::path& file, const std::string& code) {
  const auto values = [&] {
    std::vector<std::string> found;
    for (const auto& line : shell.out_lines()) {
      if (line.starts_with("evaluated: ")) found.push_back(line.substr(std::strlen("evaluated: ")));
    }
    return found;
  };
  const std::size_t before = values().size();
  run_in_window(file, code);
  if (!test_support::eventually([&] { return values().size() > before; }, 5s)) return "";
  return values().back();
}

// The shell's accessibility tree as a screen reader reads it (atspi_tree's
// lines), through the accessibility bus of `bus`.
std::vector<std::string> accessibility_tree(const e2e::SessionBus& bus, pid_t shell) {
  test_support::LaunchOptions options;
  options.args = {std::to_string(shell)};
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  test_support::Launched reader(ATSPI_TREE, options);
  if (!reader.wait_for_exit(20s)) return {};
  return reader.out_lines();
}

bool running(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// A start that failed, with the service exited or hung: the failure stops the
// spinner, no service runs on behind it, and a reload of the page starts the
// service again in place.
TEST(Recovery, AFailedStartStopsTheSpinnerAndAReloadStartsTheServiceAgain) {
  const struct {
    const char* mode;
    std::vector<std::string> health_limits;
    const char* reason;
  } cases[] = {
      {"first-exit-at-start", {}, "Kestovar sidecar 在就绪前退出：code=Some(1) signal=None"},
      {"first-never-healthy", {"--health-ms", "1500", "100", "500"}, "Kestovar sidecar 启动超时："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each row runs on its own: one that fails ends itself, not the rows after it.
    [&] {
      e2e::SessionBus bus;
      ASSERT_FALSE(bus.address.empty()) << bus.daemon.err();
      ShellRun run;
      const auto script = run.install.root / "script.js";
      std::vector<std::string> args = {"--watch", kWatched, "--eval-from", script.string()};
      args.insert(args.end(), c.health_limits.begin(), c.health_limits.end());
      run.start(HELPER_SERVICE, c.mode, args, {{"DBUS_SESSION_BUS_ADDRESS", bus.address}});
      const auto first = e2e::wait_for_roles(run.log, {"service"});
      ASSERT_TRUE(first.contains("service")) << run.shell->out();
      const auto failed =
          wait_for_watch(*run.shell, "plimsar://localhost/index.html | none/true | 启动 Kestovar 失败。", 60s);
      ASSERT_TRUE(failed) << run.shell->out() << run.shell->err();
      EXPECT_NE(failed->text.find(c.reason), std::string::npos) << failed->text;
      // A screen reader finds the failure in a live region.
      const auto tree = accessibility_tree(bus, run.shell->pid());
      const auto status = std::ranges::find_if(tree, [](const std::string& node) {
        return node.find("|启动 Kestovar 失败。\\n\\n") != std::string::npos;
      });
      ASSERT_NE(status, tree.end()) << testing::PrintToString(tree);
      EXPECT_NE(status->find(c.reason), std::string::npos) << *status;
      EXPECT_NE(status->find("live=polite;"), std::string::npos) << *status;
      EXPECT_TRUE(status->find("status bar|") != std::string::npos) << *status;
      // Stopped before the failure was shown; only the reaping may still be under way.
      EXPECT_TRUE(test_support::eventually([&] { return !running(first.at("service")); }, 1s))
          << "the service still runs after the failure";

      run_in_window(script, "location.reload(); 'reloading'");
      EXPECT_TRUE(wait_for_watch(*run.shell, "http://127.0.0.1:", 60s)) << run.shell->out();
      EXPECT_EQ(services_started(run), 2u) << e2e::read_file(run.log);
      e2e::quit_cleanly(*run.shell);
    }();
  }
}

TEST(Recovery, AServiceThatEndsWhileShownIsShownStoppedAndTheButtonStartsItAgain) {
  ShellRun run;
  const auto script = run.install.root / "script.js";
  run.start(HELPER_SERVICE, "pinging", {"--watch", kWatched, "--eval-from", script.string()});
  ASSERT_TRUE(wait_for_watch(*run.shell, "http://127.0.0.1:", 60s)) << run.shell->out() << run.shell->err();
  ASSERT_TRUE(run.shell->wait_for_output("served GET /ping", 10s)) << run.shell->out();
  const auto port = run.service_port();
  ASSERT_TRUE(port);

  // Ended as its own quit button would end it: status 0.
  const auto service = e2e::recorded_pids(run.log).at("service");
  const int64_t ended_ns = test_support::monotonic_ns();
  ::kill(service, SIGTERM);
  const auto stopped = wait_for_watch(*run.shell, "plimsar://service-stopped/ | - | ", 10s);
  ASSERT_TRUE(stopped) << run.shell->out();
  EXPECT_EQ(stopped->text,
            "watch: \"plimsar://service-stopped/ | - | Kestovar 服务已停止。\\n\\nexited: code=Some(0) signal=None\"");
  EXPECT_LT(stopped->at_ns - ended_ns, 1'000'000'000) << "shown only after a second";
  e2e::StrangerListener foreign(e2e::listen_on_loopback(*port, true));
  ASSERT_TRUE(foreign) << "cannot listen on 127.0.0.1:" << *port;

  // A page that guesses the button's address restarts nothing.
  EXPECT_EQ(evaluate(*run.shell, script,
                     "location.href = 'plimsar://service-stopped/restart-00000000000000000000000000000000'; 'sent'"),
            "\"sent\"");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(services_started(run), 1u) << e2e::read_file(run.log);

  // The button has the focus; the user presses it.
  // (The page gives it the focus once it has been drawn.)
  ASSERT_TRUE(test_support::eventually(
      [&] {
        return evaluate(*run.shell, script, "document.activeElement.id") == "\"restart\"";
      },
      10s, 100ms))
      << run.shell->out();
  x11_probe::Display display;
  const auto window = display.find("Plimsar", 10s, run.shell->pid());
  ASSERT_TRUE(window);
  const std::string id = std::to_string(*window);
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id + " key --clearmodifiers Return").c_str()), 0);
  const std::string old_page = "http://127.0.0.1:" + std::to_string(*port) + "/";
  const auto back = run.shell->wait_for_line(
      [&](std::string_view line) {
        return line.starts_with("watch: \"http://127.0.0.1:") && line.find(old_page) == std::string_view::npos;
      },
      60s);
  ASSERT_TRUE(back) << run.shell->out() << run.shell->err();
  EXPECT_EQ(services_started(run), 2u) << e2e::read_file(run.log) << run.shell->err();
  EXPECT_TRUE(foreign.requests().empty()) << testing::PrintToString(foreign.requests());
  e2e::quit_cleanly(*run.shell);
}

}  // namespace recovery
