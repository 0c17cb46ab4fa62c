// The startup's two short paths, in this process with the real window: a
// service already recorded is shown at once, and without a window "main"
// nothing is started. A stand-in service lies beside this test executable,
// where the shell looks for its sidecar, and records any start in a log.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "config.h"
#include "eventually.h"
#include "framework/application.h"
#include "framework/child_process.h"
#include "kestovar_sidecar/shutdown_cleanup.h"
#include "kestovar_sidecar/state.h"
#include "startup.h"
#include "texts.h"

namespace {

using namespace std::chrono_literals;

struct StartLog {
  std::filesystem::path path;
  StartLog() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimsar-startlog-XXXXXX").string();
    close(mkstemp(pattern.data()));
    path = pattern;
    setenv("HELPER_SERVICE_LOG", path.c_str(), 1);
    setenv("HELPER_SERVICE_MODE", "never-healthy", 1);
  }
  ~StartLog() { std::filesystem::remove(path); }
  std::string text() const {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// The recorded service: answers every request with a small page and keeps
// the request lines, so a test can tell whether the health path was asked for.
class RecordingServer {
 public:
  RecordingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n > 0) {
          const std::string request(buffer, static_cast<std::size_t>(n));
          std::lock_guard lock(mutex_);
          requests_ += request.substr(0, request.find('\r')) + "\n";
        }
        const std::string page = "<!doctype html><title>recorded</title>";
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
        (void)!write(client, response.data(), response.size());
        close(client);
      }
    });
  }
  ~RecordingServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::string requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string requests_;
};

// Runs an application built from `context` whose setup starts the shell's
// startup with `state`, and `body` on a thread of its own; quits after it.
// With `clean_up_at_exit`, the exit events run the shell's exit cleanup.
void run_startup_app(fw::Context context, std::shared_ptr<plimsar::KestovarState> state,
                     const std::function<void(const fw::AppHandle&)>& body, bool clean_up_at_exit = true) {
  fw::Builder builder;
  builder.manage(state);
  std::thread worker;
  builder.setup([&](const fw::AppHandle& app) {
    app.runtime().spawn_detached(plimsar::run_startup(app, plimsar::kHealthcheckLimits));
    worker = std::thread([app, &body] {
      body(app);
      app.request_exit();
    });
  });
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error().one_line();
  app->run([clean_up_at_exit](const fw::AppHandle& handle, fw::RunEvent event) {
    if (clean_up_at_exit && event != fw::RunEvent::Ready) plimsar::cleanup_kestovar_sidecar(handle.state<plimsar::KestovarState>());
  });
  worker.join();
}

TEST(StartupPaths, ARecordedServiceIsShownAtOnceWithoutALaunchOrHealthCheck) {
  StartLog log;
  auto state = std::make_shared<plimsar::KestovarState>();
  auto spawned = fw::Command("/bin/sleep").args({"30"}).spawn();
  ASSERT_TRUE(spawned);
  RecordingServer service;
  (void)state->store(plimsar::KestovarHandle{.child = std::move(spawned->child), .port = service.port()});
  run_startup_app(plimsar::make_context(), state, [&](const fw::AppHandle& app) {
    auto window = app.window("main");
    ASSERT_TRUE(window);
    std::string url;
    test_support::eventually([&] { return (url = window->url().get()).starts_with("http://"); }, 10s);
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(service.port()) + "/");
  }, /*clean_up_at_exit=*/false);  // its port sweep would signal this process, which holds the port
  EXPECT_EQ(log.text(), "") << "no service was started";
  EXPECT_NE(service.requests().find("GET / HTTP/1.1\n"), std::string::npos) << service.requests();
  EXPECT_EQ(service.requests().find("/api/healthz"), std::string::npos)
      << "the recorded port is trusted without a health check";
  auto handle = state->take();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(std::move(handle->child).kill());
}

TEST(StartupPaths, WithoutAMainWindowNothingIsStarted) {
  StartLog log;
  fw::Context context = plimsar::make_context();
  context.config.windows[0].label = "other";
  auto state = std::make_shared<plimsar::KestovarState>();
  run_startup_app(std::move(context), state, [&](const fw::AppHandle& app) {
    EXPECT_FALSE(app.window("main"));
    ASSERT_TRUE(app.window("other"));
    std::this_thread::sleep_for(1500ms);  // ample time for a start to show in the log
  });
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(state->port());
}

TEST(StartupPaths, TheStandInBesideThisTestDoesRecordAStart) {
  // The two tests above rely on the log showing a start; this one shows it does.
  StartLog log;
  auto state = std::make_shared<plimsar::KestovarState>();
  run_startup_app(plimsar::make_context(), state, [&](const fw::AppHandle&) {
    test_support::eventually([&] { return log.text().find("up service") != std::string::npos; }, 10s);
  });
  const std::string text = log.text();
  const auto up = text.find("up service ");
  ASSERT_NE(up, std::string::npos) << text;
  // The exit cleanup stopped it. (It may die of the SIGKILL before its SIGTERM
  // handler runs, so its end is read from the process table, not the log.)
  const pid_t pid = std::stoi(text.substr(up + 11));
  auto running = [pid] {
    char stat[512] = {};
    if (FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      (void)!std::fread(stat, 1, sizeof stat - 1, file);
      std::fclose(file);
    }
    return stat[0] != 0 && std::string_view(stat).find(") Z ") == std::string_view::npos;
  };
  EXPECT_TRUE(test_support::eventually([&] { return !running(); }, 5s)) << "the exit cleanup stopped it";
}

}  // namespace
