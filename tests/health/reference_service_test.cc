// The reference Kestovar service as a real process, started as the shell
// starts it and reached over HTTP on 127.0.0.1.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "framework/runtime.h"
#include "free_port.h"
#include "http_get.h"
#include "kestovar_sidecar/healthcheck.h"
#include "kestovar_sidecar/launch_params.h"
#include "launched.h"
#include "reference_service.h"
#include "texts.h"

namespace plimsar {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::http_get;
using test_support::Launched;

// Substring test used for logged lines, page bodies and stderr; find returns npos only when part
// does not occur in text.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A fresh output directory per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a mutable std::string
  // and path_ is taken from it only after the call succeeds; a failure throws, so no test runs
  // without its directory.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestovar-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing if removal fails or the directory
  // is already gone.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates or truncates the file with a one-byte body; the listing tests only need the name to
// exist.
void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

// The service started with the arguments the shell gives it, and waited for
// with the shell's own health check.
class ReferenceService : public testing::Test {
 protected:
  // The order matters: a port is chosen, the service is launched on it, then SetUp blocks on the
  // sidecar's own health check against that port, so every test starts with a service that already
  // answers. A one-thread runtime drives the coroutine and .get() waits on its future; on failure
  // the assertion ends the test and prints the service's stderr.
  void SetUp() override {
    port_ = test::unused_port();
    service_ = std::make_unique<Launched>(test::kReferenceService, sidecar_args(port_, output_.path()));
    fw::Runtime runtime(1);
    const fw::Status healthy = asio::co_spawn(runtime.executor(), wait_for_healthcheck(port_), asio::use_future).get();
    ASSERT_TRUE(healthy) << healthy.error().one_line() << "\nstderr: " << service_->err();
  }

  // Waits up to ten seconds for a standard-output line equal to line as a whole, not one that
  // merely contains it.
  bool wait_for_log(std::string_view line) {
    return service_->wait_for_line([&](std::string_view l) { return l == line; }, 10s).has_value();
  }

  // Declared before service_, so it is destroyed after it and the output directory is removed only
  // once the service object is gone.
  TempDir output_;
  uint16_t port_ = 0;
  std::unique_ptr<Launched> service_;
};

TEST_F(ReferenceService, AnnouncesWhereItListens) {
  const auto line = service_->wait_for_line([](std::string_view l) { return contains(l, "listening on"); }, 10s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(contains(line->text, "0.0.0.0:" + std::to_string(port_))) << line->text;
  EXPECT_TRUE(contains(line->text, output_.path().string())) << line->text;
}

// Comparing parsed JSON rather than text ignores whitespace and key order, but the object must be
// exactly {"status":"ok"}.
TEST_F(ReferenceService, AnswersItsHealthCheckWithJson) {
  const auto reply = http_get(port_, text::kHealthPath);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(nlohmann::json::parse(reply.body), nlohmann::json({{"status", "ok"}}));
}

// The listing is read afresh on each request: the same URL is fetched again after each new file
// and must show it, and no-store keeps clients from caching an older listing.
TEST_F(ReferenceService, IndexPageListsTheOutputDirectoryAsItIsNow) {
  const auto empty = http_get(port_, "/");
  EXPECT_EQ(empty.status, 200u);
  EXPECT_TRUE(empty.content_type.starts_with("text/html"));
  EXPECT_EQ(empty.cache_control, "no-store");
  EXPECT_TRUE(contains(empty.body, "Kestovar"));
  EXPECT_TRUE(contains(empty.body, text::kVersion));
  EXPECT_TRUE(contains(empty.body, output_.path().string()));

  // The name holds every HTML special character; the page must escape <, >, &, ' and " (the quotes
  // as &#39; and &quot;), and no raw "<img" may remain anywhere in the body.
  touch(output_.path() / "<img src=x onerror=alert(1)>&'\".csv");
  const auto listed = http_get(port_, "/");
  EXPECT_TRUE(contains(listed.body, "&lt;img src=x onerror=alert(1)&gt;&amp;&#39;&quot;.csv")) << listed.body;
  EXPECT_FALSE(contains(listed.body, "<img")) << listed.body;

  touch(output_.path() / "second.txt");
  EXPECT_TRUE(contains(http_get(port_, "/").body, "second.txt"));
}

// Paths match exactly: an extra segment gives 404, a query string is ignored, and a known path
// with the wrong method gives 405 rather than 404.
TEST_F(ReferenceService, UnknownPathsAndMethods) {
  EXPECT_EQ(http_get(port_, "/nothing-here").status, 404u);
  EXPECT_EQ(http_get(port_, "/api/healthz/extra").status, 404u);
  EXPECT_EQ(test::http_request(port_, "POST", "/api/healthz").status, 405u);
  EXPECT_EQ(http_get(port_, "/api/healthz?probe=1").status, 200u);
}

// Each request logs one "METHOD PATH STATUS" line; counting exactly one "GET / 200" after all
// three lines have appeared shows no request is logged twice.
TEST_F(ReferenceService, LogsOneLinePerRequest) {
  http_get(port_, "/");
  http_get(port_, "/missing");
  EXPECT_TRUE(wait_for_log("GET / 200"));
  EXPECT_TRUE(wait_for_log("GET /missing 404"));
  // The health check of SetUp made at least one request too.
  EXPECT_TRUE(wait_for_log("GET /api/healthz 200"));
  const auto lines = service_->out_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET / 200"), 1);
}

// A client that sends half a request, or nothing, holds up only itself.
TEST_F(ReferenceService, StalledClientsDoNotHoldUpOthers) {
  // Both connections stay open for the whole test, one stopped in the middle of its header and one
  // silent; the health request has three seconds, so a service serving connections one at a time
  // would fail here.
  asio::io_context io;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port_);
  asio::ip::tcp::socket half_request(io), silent(io);
  half_request.connect(endpoint);
  asio::write(half_request, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.")));
  silent.connect(endpoint);

  const auto reply = test::http_request(port_, "GET", text::kHealthPath, 3s);
  EXPECT_EQ(reply.status, 200u);
}

// Several requests on one connection, as a browser sends them, each answered in turn.
TEST_F(ReferenceService, AnswersEveryRequestOnAKeptAliveConnection) {
  // Three requests go out in one write, pipelined, the last asking to close; reading to end of
  // file collects every answer and requires the service to close after the third.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port_});
  const std::string request = "GET /api/healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(socket, asio::buffer(request + request + "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  std::string answers;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(answers), ec);  // until the service closes
  EXPECT_EQ(ec, asio::error::eof);
  std::size_t ok = 0;
  // Each search starts one past the last match, so every "HTTP/1.1 200" is counted once; two are
  // expected, plus a 404 for /x.
  for (std::size_t at = 0; (at = answers.find("HTTP/1.1 200", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, 2u) << answers;
  EXPECT_TRUE(contains(answers, "HTTP/1.1 404")) << answers;
}

// Reuses the fixture's SetUp, so each signal reaches a service that already answers its health
// check.
class StopSignal : public ReferenceService, public testing::WithParamInterface<int> {};

// The service must stop on the signal by exiting normally with status 0 within ten seconds, not be
// ended by it, and the test expects http_get to throw std::system_error once nothing listens on
// the port.
TEST_P(StopSignal, EndsWithExitStatusZero) {
  service_->signal(GetParam());
  const auto status = service_->wait_for_exit(10s);
  ASSERT_TRUE(status) << "still running after the signal";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Nothing listens on the port any more.
  EXPECT_THROW(http_get(port_, text::kHealthPath), std::system_error);
}

// The generator turns each signal number into a readable test name.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& row) { return row.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

// name becomes the test name, args the whole command line after the program, and reason a text
// that must appear in stderr besides the usage line.
struct BadArguments {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

class UsageError : public testing::TestWithParam<BadArguments> {};

// No fixture and no health check: each bad command line must make the process exit by itself with
// status 2, print the usage line and the reason on stderr, and write nothing to standard output.
TEST_P(UsageError, ExitsWithStatusTwoAndTheUsage) {
  Launched service(test::kReferenceService, GetParam().args);
  const auto status = service.wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  const std::string err = service.err();
  EXPECT_TRUE(contains(err, "usage: kestovar_sidecar --host HOST --port PORT --output DIR")) << err;
  EXPECT_TRUE(contains(err, GetParam().reason)) << err;
  EXPECT_TRUE(service.out_lines().empty());
}

// The rows fix the order of checks: with no arguments --host is reported first; an unknown or
// repeated argument is reported even when required ones are also missing; bad values are quoted as
// given, e.g. 65536, -1, 80a or localhost.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageError,
    testing::Values(
        BadArguments{"none", {}, "missing argument: --host"},
        BadArguments{"no_output", {"--host", "127.0.0.1", "--port", "8080"}, "missing argument: --output"},
        BadArguments{"no_value", {"--host", "127.0.0.1", "--port"}, "missing value after: --port"},
        BadArguments{"unknown", {"--host", "127.0.0.1", "--verbose", "1"}, "unknown argument: --verbose"},
        BadArguments{"twice", {"--port", "1", "--port", "2"}, "argument given twice: --port"},
        BadArguments{"port_too_big", {"--host", "127.0.0.1", "--port", "65536", "--output", "/tmp"}, "65536"},
        BadArguments{"port_negative", {"--host", "127.0.0.1", "--port", "-1", "--output", "/tmp"}, "-1"},
        BadArguments{"port_not_decimal", {"--host", "127.0.0.1", "--port", "80a", "--output", "/tmp"}, "80a"},
        BadArguments{"host_not_address", {"--host", "localhost", "--port", "80", "--output", "/tmp"}, "localhost"},
        BadArguments{"empty_output", {"--host", "127.0.0.1", "--port", "80", "--output", ""}, "output"}),
    [](const auto& row) { return std::string(row.param.name); });

// Binding port 0 on loopback takes a free port that stays taken while taken lives; the service
// asked for that address must fail to listen, exit with 1 (not the usage status 2) and name the
// address in stderr.
TEST(ReferenceServiceStart, PortInUseFailsWithAReason) {
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());
  Launched service(test::kReferenceService, {"--host", "127.0.0.1", "--port", port, "--output", "/tmp"});
  const auto status = service.wait_for_exit(10s);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_TRUE(contains(service.err(), "cannot listen on 127.0.0.1:" + port)) << service.err();
}

}  // namespace
}  // namespace plimsar
