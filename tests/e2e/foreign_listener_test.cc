// Another program on the service's port, on 127.0.0.1 where the window
// connects: before the service is shown, and after it has ended. The window
// sends it nothing either way.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "e2e_support.h"
#include "listen_socket.h"
#include "stranger_listener.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

// How many requests reached the listener. A connection on which nothing
// arrived does not count: a listener that binds between the shell's look at
// the port and its connect is found once connected, and the connection is
// closed unused.
long requests_received(const e2e::StrangerListener& listener) {
  return std::ranges::count_if(listener.requests(),
                               [](const std::string& request) { return !request.starts_with(" (at "); });
}

// The port, as anyone on the machine can read it: from the service's command line.
std::optional<uint16_t> port_from_command_line(pid_t service) {
  const std::string cmdline = e2e::read_file("/proc/" + std::to_string(service) + "/cmdline");
  const std::string option = std::string("--port") + '\0';
  const auto at = cmdline.find(option);
  if (at == std::string::npos) return std::nullopt;
  return static_cast<uint16_t>(std::stoi(cmdline.substr(at + option.size())));
}

TEST(ForeignListener, OneThatBindsTheLoopbackAddressFirstFailsTheStartAndGetsNoConnection) {
  ShellRun run;
  // The stand-in never listens, as a service still starting; the health
  // check tries every 100 ms.
  run.start(HELPER_SERVICE, "never-healthy", {"--report", "--health-ms", "20000", "100", "500"});
  const auto service = e2e::wait_for_roles(run.log, {"service"});
  ASSERT_TRUE(service.contains("service")) << run.shell->out();
  const auto port = port_from_command_line(service.at("service"));
  ASSERT_TRUE(port) << e2e::read_file("/proc/" + std::to_string(service.at("service")) + "/cmdline");
  auto foreign = std::make_unique<e2e::StrangerListener>(e2e::listen_on_loopback(*port, false));
  ASSERT_TRUE(*foreign) << "cannot listen on 127.0.0.1:" << *port;

  ASSERT_TRUE(run.shell->wait_for_output("page-status: ", 30s)) << run.shell->out() << run.shell->err();
  EXPECT_EQ(run.reported("page-status"),
            "\"启动 Kestovar 失败。\\n\\nKestovar sidecar 端口已被其他程序监听：127.0.0.1:" + std::to_string(*port) + "\"");
  EXPECT_TRUE(run.reported("page-url").starts_with("plimsar://localhost/")) << run.shell->out();
  // Several health-check pauses later, still nothing reached it.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(requests_received(*foreign), 0) << testing::PrintToString(foreign->requests());

  // Closed before the shell quits: its exit sweep signals whatever of its
  // user still listens on the port, this test among them.
  foreign.reset();
  e2e::quit_cleanly(*run.shell);
}

TEST(ForeignListener, OneThatTakesThePortAfterTheServiceEndedGetsNothingFromTheWindow) {
  ShellRun run;
  const auto script = run.install.root / "script.js";
  run.start(HELPER_SERVICE, "pinging", {"--report", "--watch", "location.href", "--eval-from", script.string()});
  ASSERT_TRUE(run.shell->wait_for_output("page-url: http://", 60s)) << run.shell->out() << run.shell->err();
  const auto port = run.service_port();
  ASSERT_TRUE(port);
  // The page's script asks the service all the time.
  ASSERT_TRUE(run.shell->wait_for_output("served GET /ping", 10s)) << run.shell->out();

  const auto service = e2e::recorded_pids(run.log).at("service");
  ::kill(service, SIGKILL);
  const std::string stopped_page = "watch: \"plimsar://service-stopped/\"";
  ASSERT_TRUE(run.shell->wait_for_output(stopped_page, 10s)) << run.shell->out();
  // The service's closed connections leave the port in TIME_WAIT; any
  // program that wants it takes it all the same.
  auto foreign = std::make_unique<e2e::StrangerListener>(e2e::listen_on_loopback(*port, true));
  ASSERT_TRUE(*foreign) << "cannot listen on 127.0.0.1:" << *port;

  // Back to the service's page, and straight to its address.
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
  std::ofstream(script.string() + ".part") << "history.back(); setTimeout(() => { location.href = '" << url
                                           << "'; }, 300); 'sent'";
  std::filesystem::rename(script.string() + ".part", script);
  ASSERT_TRUE(run.shell->wait_for_output("evaluated: \"sent\"", 10s)) << run.shell->out();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(requests_received(*foreign), 0) << testing::PrintToString(foreign->requests());
  const std::string out = run.shell->out();
  EXPECT_EQ(out.rfind("watch: "), out.rfind(stopped_page))
      << "the window left the shell's page:\n"
      << out;

  foreign.reset();
  e2e::quit_cleanly(*run.shell);
}

}  // namespace
