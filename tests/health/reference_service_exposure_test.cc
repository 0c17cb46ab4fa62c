// What the reference service shows to clients that are not the shell: other
// machines on the network, pages of other sites that reach it through a name of
// their own, and clients that open connections and never finish a request.

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "http_get.h"
#include "kestovar_sidecar/launch_params.h"
#include "launched.h"
#include "reference_service.h"
#include "texts.h"

namespace plimsar {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The service as the shell starts it, ready once its start line is out.
struct StartedService {
  uint16_t port = test::unused_port();
  test_support::Launched process{test::kReferenceService, sidecar_args(port, std::filesystem::temp_directory_path())};

  StartedService() {
    const auto ready = process.wait_for_line(
        [](std::string_view line) { return line.find("listening on") != std::string_view::npos; }, 10s);
    if (!ready) throw std::runtime_error("the service did not start: " + process.err());
  }
};

// Sends `request` as it stands and reads the answer until the service closes.
std::string send_raw(uint16_t port, const std::string& request,
                     const asio::ip::address& to = asio::ip::address_v4::loopback()) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({to, port});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

struct HostCase {
  std::string host;
  bool answered;
};

TEST(ReferenceServiceExposure, AnswersOnlyRequestsForAnAddressOrLocalhost) {
  StartedService service;
  const std::vector<HostCase> cases = {
      {"127.0.0.1:" + std::to_string(service.port), true},
      {"127.0.0.1", true},
      {"192.168.1.20:8080", true},
      {"localhost", true},
      {"LocalHost:1", true},
      {"[::1]", true},
      {"[::1]:443", true},
      {"attacker.example", false},
      {"attacker.example:" + std::to_string(service.port), false},
      {"localhost.attacker.example", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.", false},
      {"127.1", false},
      {"localhost:http", false},
      {"localhost:99999", false},
      {"[::1", false},
      {"[not-an-address]", false},
      {"", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE("Host: " + row.host);
    for (const std::string_view target : {std::string_view("/"), text::kHealthPath}) {
      const std::string answer =
          send_raw(service.port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + row.host + "\r\nConnection: close\r\n\r\n");
      if (row.answered) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
      } else {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 421 ")) << answer;
        // No content at all: neither the listing nor the health answer.
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
      }
    }
  }
  // A request with no Host at all names nothing of ours either.
  EXPECT_TRUE(send_raw(service.port, "GET / HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 421 "));
}

// Sets the soft limit on open descriptors; children inherit it.
void set_open_file_limit(rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min(soft, limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

TEST(ReferenceServiceExposure, OverAThousandUnfinishedRequestsNeitherStarveTheHealthCheckNorStayOpen) {
  constexpr std::size_t kStalled = 1100;  // more than the usual soft limit of descriptors
  // Started under the usual desktop limit, as a session would start it.
  set_open_file_limit(1024);
  StartedService service;
  set_open_file_limit(RLIM_INFINITY);

  asio::io_context io;
  std::list<asio::ip::tcp::socket> stalled;
  const auto opened = Clock::now();
  for (std::size_t i = 0; i < kStalled; ++i) {
    auto& socket = stalled.emplace_back(io);
    socket.connect({asio::ip::address_v4::loopback(), service.port});
    asio::write(socket, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.")));
  }

  const auto health = test::http_request(service.port, "GET", text::kHealthPath, 3s);
  EXPECT_EQ(health.status, 200u);

  // The first stalled connection is closed by the service, without an answer,
  // after the request time limit and well before a generous bound.
  std::string answer;
  boost::system::error_code ec;
  asio::read(stalled.front(), asio::dynamic_buffer(answer), ec);
  const auto held = Clock::now() - opened;
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_TRUE(answer.empty()) << answer;
  EXPECT_GE(held, 5s);
  EXPECT_LT(held, 20s);
}

// iproute2 installs it here; the program is started by its path.
const std::filesystem::path kIp = "/usr/sbin/ip";

// Runs ip with `args`; the empty string when it succeeded, else what it said.
std::string run_ip(const std::vector<std::string>& args) {
  test_support::Launched ip(kIp, args);
  const auto status = ip.wait_for_exit(10s);
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  return "ip exited with " + (status ? std::to_string(*status) : std::string("no end")) + ": " + ip.err();
}

// Two machines on one network, made of two network namespaces of our own
// joined by a veth pair: the service's at 192.0.2.1, another one at 192.0.2.2.
// The namespaces, and with them the pair, are removed with the fixture, pass
// or fail.
class ReferenceServiceOnANetwork : public testing::Test {
 protected:
  static constexpr std::string_view kServiceAddress = "192.0.2.1";
  // Both namespaces are new: every port is free in them.
  static constexpr uint16_t kPort = 8080;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "creating network namespaces needs root";
    if (const auto failed = run_ip({"netns", "add", service_ns_}); !failed.empty()) {
      GTEST_SKIP() << "cannot create a network namespace: " << failed;
    }
    created_.push_back(service_ns_);
    ASSERT_EQ(run_ip({"netns", "add", other_ns_}), "");
    created_.push_back(other_ns_);
    const std::vector<std::vector<std::string>> steps = {
        {"-n", service_ns_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns", other_ns_},
        {"-n", service_ns_, "address", "add", std::string(kServiceAddress) + "/24", "dev", "veth0"},
        {"-n", other_ns_, "address", "add", "192.0.2.2/24", "dev", "veth1"},
        {"-n", service_ns_, "link", "set", "veth0", "up"},
        {"-n", other_ns_, "link", "set", "veth1", "up"},
        {"-n", service_ns_, "link", "set", "lo", "up"},
        {"-n", other_ns_, "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) ASSERT_EQ(run_ip(step), "");
  }

  ~ReferenceServiceOnANetwork() override {
    for (const auto& name : created_) (void)run_ip({"netns", "delete", name});
  }

  // The service listening on `host` inside the service's namespace.
  std::unique_ptr<test_support::Launched> start_service(const std::string& host) const {
    auto service = std::make_unique<test_support::Launched>(
        kIp, std::vector<std::string>{"netns", "exec", service_ns_, test::kReferenceService, "--host", host, "--port",
                                      std::to_string(kPort), "--output",
                                      std::filesystem::temp_directory_path().string()});
    if (!service->wait_for_line(std::string("listening on"), 10s)) {
      ADD_FAILURE() << "the service did not start: " << service->err();
    }
    return service;
  }

  // send_raw from inside the namespace `name`. A network namespace belongs to
  // a thread, so a thread of our own joins it and takes it along when it ends.
  static std::string send_raw_from(const std::string& name, const std::string& address, const std::string& request) {
    std::string answer;
    std::exception_ptr failure;
    std::thread client([&] {
      try {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool joined = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) ::close(fd);
        if (!joined) throw std::runtime_error("cannot join the network namespace " + name);
        answer = send_raw(kPort, request, asio::ip::make_address(address));
      } catch (...) {
        failure = std::current_exception();
      }
    });
    client.join();
    if (failure) std::rethrow_exception(failure);
    return answer;
  }

  const std::string service_ns_ = "plimsar-service-" + std::to_string(::getpid());
  const std::string other_ns_ = "plimsar-other-" + std::to_string(::getpid());
  std::vector<std::string> created_;
};

struct ListenCase {
  std::string host;                        // --host
  std::vector<std::string> local_clients;  // addresses the service's own machine reaches it by
};

TEST_F(ReferenceServiceOnANetwork, AnswersAnotherMachineWith403AndNoContentAndThisMachineAsBefore) {
  // On :: an IPv4 client shows as ::ffff:a.b.c.d, loopback as ::ffff:127.0.0.1.
  const std::vector<ListenCase> cases = {
      {"0.0.0.0", {"127.0.0.1", "127.0.0.2"}},
      {"::", {"127.0.0.1", "::1"}},
  };
  const std::string port = std::to_string(kPort);
  for (const auto& row : cases) {
    SCOPED_TRACE("--host " + row.host);
    const auto service = start_service(row.host);

    // Named by its address, as a direct client names it: only the peer is wrong.
    for (const std::string_view target : {std::string_view("/"), text::kHealthPath}) {
      const std::string answer = send_raw_from(
          other_ns_, std::string(kServiceAddress),
          "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(kServiceAddress) + ":" + port +
              "\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
      EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
    }
    // Logged like any other answer.
    EXPECT_TRUE(service->wait_for_line(std::string("GET / 403"), 5s)) << service->out();

    for (const auto& address : row.local_clients) {
      SCOPED_TRACE("from " + address);
      const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
      const std::string answer = send_raw_from(
          service_ns_, address, "GET / HTTP/1.1\r\nHost: " + host + ":" + port + "\r\nConnection: close\r\n\r\n");
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    }
  }
}

}  // namespace
}  // namespace plimsar
