// What the reference service shows to clients that are not the shell: pages of
// other sites that reach it through a name of their own, and clients that open
// connections and never finish a request.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "free_port.h"
#include "http_get.h"
#include "kestovar_sidecar/launch_params.h"
#include "launched.h"
#include "texts.h"

namespace plimsar {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kService = KESTOVAR_SIDECAR_PATH;

// The service as the shell starts it, ready once its start line is out.
struct StartedService {
  uint16_t port = test::unused_port();
  test_support::Launched process{kService, sidecar_args(port, std::filesystem::temp_directory_path())};

  StartedService() {
    const auto ready = process.wait_for_line(
        [](std::string_view line) { return line.find("listening on") != std::string_view::npos; }, 10s);
    if (!ready) throw std::runtime_error("the service did not start: " + process.err());
  }
};

// Sends `request` as it stands and reads the answer until the service closes.
std::string send_raw(uint16_t port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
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

}  // namespace
}  // namespace plimsar
