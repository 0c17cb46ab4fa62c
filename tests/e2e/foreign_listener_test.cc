// Another program on the service's port, on 127.0.0.1 where the window
// connects: before the service is shown, and after it has ended. The window
// sends it nothing either way.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "e2e_support.h"
#include "listen_socket.h"

namespace {

using namespace std::chrono_literals;
using e2e::ShellRun;

// Another program listening on 127.0.0.1:`port`: it counts every request it
// receives and answers each as a healthy service would, so a window that
// reached it would show it. A connection on which nothing arrives is not
// counted: a listener that binds between the shell's look at the port and its
// connect is found once connected, and the connection closed unused.
class ForeignListener {
 public:
  ForeignListener(uint16_t port, bool reuse_address) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = reuse_address ? 1 : 0;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  // Closed before the shell quits: its exit sweep signals whatever of its
  // user still listens on the port, this test among them.
  ~ForeignListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  explicit operator bool() const { return fd_ >= 0; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (test_support::read_request_head(client).empty()) {
        ::close(client);
        continue;
      }
      ++requests_;
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: close\r\n\r\nstranger!";
      (void)!::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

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
  auto foreign = std::make_unique<ForeignListener>(*port, false);
  ASSERT_TRUE(*foreign) << "cannot listen on 127.0.0.1:" << *port;

  ASSERT_TRUE(run.shell->wait_for_output("page-status: ", 30s)) << run.shell->out() << run.shell->err();
  EXPECT_EQ(run.reported("page-status"),
            "\"启动 Kestovar 失败。\\n\\nKestovar sidecar 端口已被其他程序监听：127.0.0.1:" + std::to_string(*port) + "\"");
  EXPECT_TRUE(run.reported("page-url").starts_with("plimsar://localhost/")) << run.shell->out();
  // Several health-check pauses later, still nothing reached it.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(foreign->requests(), 0);

  foreign.reset();
  run.shell->signal(SIGTERM);
  e2e::expect_clean_exit(*run.shell);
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
  const std::string stopped_page = "watch: \"plimsar://localhost/service-stopped.html\"";
  ASSERT_TRUE(run.shell->wait_for_output(stopped_page, 10s)) << run.shell->out();
  // The service's closed connections leave the port in TIME_WAIT; any
  // program that wants it takes it all the same.
  auto foreign = std::make_unique<ForeignListener>(*port, true);
  ASSERT_TRUE(*foreign) << "cannot listen on 127.0.0.1:" << *port;

  // Back to the service's page, and straight to its address.
  const std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/";
  std::ofstream(script.string() + ".part") << "history.back(); setTimeout(() => { location.href = '" << url
                                           << "'; }, 300); 'sent'";
  std::filesystem::rename(script.string() + ".part", script);
  ASSERT_TRUE(run.shell->wait_for_output("evaluated: \"sent\"", 10s)) << run.shell->out();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(foreign->requests(), 0);
  const std::string out = run.shell->out();
  EXPECT_EQ(out.rfind("watch: "), out.rfind(stopped_page))
      << "the window left the shell's page:\n"
      << out;

  foreign.reset();
  run.shell->signal(SIGTERM);
  e2e::expect_clean_exit(*run.shell);
}

}  // namespace
