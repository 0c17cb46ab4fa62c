// The health check against real HTTP servers on 127.0.0.1.

#include "kestovar_sidecar/healthcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "framework/runtime.h"
#include "free_port.h"
#include "kestovar_sidecar/launch_params.h"
#include "scripted_http_server.h"
#include "texts.h"

namespace plimsar {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::answer;
using test::ScriptedHttpServer;
using test::Step;
using test::treat;
using test::Treatment;

// Runs the check on its own runtime and waits for its result.
fw::Status run_check(uint16_t port, std::optional<HealthcheckLimits> limits = std::nullopt) {
  fw::Runtime runtime(2);
  auto result = asio::co_spawn(runtime.executor(),
                               limits ? wait_for_healthcheck(port, *limits) : wait_for_healthcheck(port),
                               asio::use_future);
  return result.get();
}

std::vector<std::string> timeout_chain(uint16_t port) {
  return {std::string(text::kHealthTimeout) + health_url(port)};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Generous request limit and overall limit, short pause: for cases that should
// succeed quickly and must not be rescued by the limits.
constexpr HealthcheckLimits kQuick{.request = 5s, .pause = 50ms, .overall = 20s};

struct SuccessCase {
  const char* name;
  std::vector<Step> script;
  std::size_t expected_attempts;  // the check stops at the first 2xx
};

class AcceptedAtFirstSuccess : public testing::TestWithParam<SuccessCase> {};

TEST_P(AcceptedAtFirstSuccess, StopsAtTheFirst2xx) {
  ScriptedHttpServer server(GetParam().script);
  const fw::Status result = run_check(server.port(), kQuick);
  ASSERT_TRUE(result) << result.error().one_line();
  // Give a stray extra attempt time to show up before counting.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.visits().size(), GetParam().expected_attempts);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, AcceptedAtFirstSuccess,
    testing::Values(SuccessCase{"ok_at_once", {answer(200)}, 1},
                    SuccessCase{"no_content", {answer(204)}, 1},
                    SuccessCase{"last_2xx", {answer(299)}, 1},
                    SuccessCase{"warming_up", {answer(503), answer(503), answer(200)}, 3},
                    SuccessCase{"transport_failures_first",
                                {treat(Treatment::kCloseAtOnce), treat(Treatment::kGarbage), answer(500),
                                 answer(302), answer(200)},
                                5},
                    // Only the head counts; a body that never arrives does not matter.
                    SuccessCase{"body_never_sent", {treat(Treatment::kHeadOnly)}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Healthcheck, SendsAPlainGetForTheHealthPath) {
  ScriptedHttpServer server({answer(200)});
  ASSERT_TRUE(run_check(server.port(), kQuick));
  const std::string head = server.visits().at(0).request_head;
  EXPECT_TRUE(head.starts_with("GET /api/healthz HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
}

// The shell's own limits: the second attempt follows the first about half a
// second later.
TEST(Healthcheck, ShellLimitsRetryAfterAboutHalfASecond) {
  ScriptedHttpServer server({answer(503), answer(200)});
  ASSERT_TRUE(run_check(server.port()));
  const auto visits = server.visits();
  ASSERT_EQ(visits.size(), 2u);
  // The first accept comes before the first answer, which comes before the
  // pause: the two accepts are at least the pause apart, whenever each was stamped.
  const double gap = seconds(visits[1].accepted - visits[0].accepted);
  EXPECT_GE(gap, 0.45);
  EXPECT_LT(gap, 2.0);
}

class FailingStatus : public testing::TestWithParam<unsigned> {};

TEST_P(FailingStatus, EndsInTheTimeLimitErrorWithTheHealthUrl) {
  ScriptedHttpServer server({answer(GetParam())});
  const fw::Status result = run_check(server.port(), {{.request = 5s, .pause = 50ms, .overall = 300ms}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), timeout_chain(server.port()));
  EXPECT_GE(server.visits().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailingStatus, testing::Values(199u, 300u, 304u, 404u, 500u, 503u));

TEST(Healthcheck, NothingListeningEndsInTheTimeLimitError) {
  const uint16_t port = test::unused_port();
  const HealthcheckLimits limits{.request = 5s, .pause = 100ms, .overall = 1s};
  const auto start = Clock::now();
  const fw::Status result = run_check(port, limits);
  const double elapsed = seconds(Clock::now() - start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), timeout_chain(port));
  EXPECT_EQ(result.error().one_line(), "Kestovar sidecar 启动超时：http://127.0.0.1:" + std::to_string(port) + "/api/healthz");
  // Refused at once, so it gives up one pause after the limit, not a request limit after it.
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 3.0);
}

// A connection that is accepted and dropped fails as fast as a refused one, but
// the server can count it: attempts follow each other about one pause apart.
TEST(Healthcheck, FailedAttemptsFollowEachOtherAboutOnePauseApart) {
  ScriptedHttpServer server({treat(Treatment::kCloseAtOnce)});
  const fw::Status result = run_check(server.port(), {{.request = 5s, .pause = 100ms, .overall = 1s}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), timeout_chain(server.port()));
  const auto visits = server.visits();
  // About 11 at 100 ms apart within 1 s; loose bounds for a busy machine.
  EXPECT_GE(visits.size(), 5u);
  EXPECT_LE(visits.size(), 12u);
  // An accept is stamped before that connection is dropped, the drop before
  // the pause: at least one pause apart, by order alone.
  for (std::size_t i = 1; i < visits.size(); ++i) EXPECT_GE(seconds(visits[i].accepted - visits[i - 1].accepted), 0.09);
}

TEST(Healthcheck, ServiceThatBindsLateIsAcceptedSoonAfter) {
  const uint16_t port = test::unused_port();
  fw::Runtime runtime(1);
  auto result = asio::co_spawn(runtime.executor(), wait_for_healthcheck(port, {.request = 5s, .pause = 100ms, .overall = 20s}),
                               asio::use_future);
  std::this_thread::sleep_for(400ms);
  ScriptedHttpServer server({answer(200)}, port);
  const auto bound = Clock::now();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(result.get());
  EXPECT_LT(seconds(Clock::now() - bound), 2.0);
  EXPECT_EQ(server.visits().size(), 1u);
}

TEST(Healthcheck, ServerThatNeverAnswersCostsOneRequestLimitPerAttempt) {
  ScriptedHttpServer server({treat(Treatment::kNeverAnswer)});
  const HealthcheckLimits limits{.request = 300ms, .pause = 100ms, .overall = 1s};
  const auto start = Clock::now();
  const fw::Status result = run_check(server.port(), limits);
  const double elapsed = seconds(Clock::now() - start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), timeout_chain(server.port()));
  // Attempts start at about 0, 0.4 and 0.8 s; the test at 1.2 s gives up.
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 4.0);
  // The server sees the last close a moment after the check has given up.
  test_support::eventually(
      [&] { return std::ranges::all_of(server.visits(), [](const auto& v) { return v.client_closed.has_value(); }); },
      5s);
  const auto visits = server.visits();
  EXPECT_GE(visits.size(), 2u);
  EXPECT_LE(visits.size(), 4u);
  // An attempt starts its request clock before it connects, and the kernel
  // completes the connection before the server's thread gets to stamp the
  // accept, so a hold measured from the accept can look shorter than the
  // limit on a busy machine. The test's start comes before all of that:
  // attempt i begins only after i earlier attempts each used up the request
  // limit and the pause, and ends no sooner than its own limit after it began.
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const auto& visit = visits[i];
    SCOPED_TRACE("attempt " + std::to_string(i));
    EXPECT_FALSE(visit.request_head.empty());
    EXPECT_TRUE(visit.client_closed) << "the client must give up on a silent server";
    if (!visit.client_closed) continue;
    EXPECT_LT(visit.accepted, *visit.client_closed);
    const double earliest_end = static_cast<double>(i) * (0.3 + 0.1) + 0.3;
    EXPECT_GE(seconds(*visit.client_closed - start), earliest_end);
    EXPECT_LT(seconds(*visit.client_closed - visit.accepted), 1.5) << "gave up about one request limit after the accept";
  }
}

// On a runtime with a single worker thread, other work must run while the
// check waits for a silent server (the request) and on its timer (the pause).
TEST(Healthcheck, WaitingNeverBlocksTheWorkerThread) {
  ScriptedHttpServer server({treat(Treatment::kNeverAnswer)});
  fw::Runtime runtime(1);
  std::atomic<bool> check_done = false;
  // Request from 0 to 2 s, pause from 2 to 4 s, time limit found at 4 s; the
  // probes at 1 s and 3 s are a second away from either edge.
  const HealthcheckLimits limits{.request = 2s, .pause = 2s, .overall = 3s};
  auto check = asio::co_spawn(
      runtime.executor(),
      [&]() -> fw::Task<fw::Status> {
        fw::Status status = co_await wait_for_healthcheck(server.port(), limits);
        check_done = true;
        co_return status;
      },
      asio::use_future);

  // Posts a piece of work and tells whether it ran while the check still waited.
  const auto ran_during_check = [&] {
    std::promise<bool> ran;
    asio::post(runtime.executor(), [&] { ran.set_value(!check_done.load()); });
    auto ran_future = ran.get_future();
    return ran_future.wait_for(10s) == std::future_status::ready && ran_future.get();
  };
  const auto start = Clock::now();
  std::this_thread::sleep_until(start + 1s);
  EXPECT_TRUE(ran_during_check()) << "blocked during the request";
  std::this_thread::sleep_until(start + 3s);
  EXPECT_TRUE(ran_during_check()) << "blocked during the pause";
  ASSERT_EQ(check.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(check.get());
}

TEST(Healthcheck, ClientThatCannotBeBuiltFailsWithItsContext) {
  ScriptedHttpServer server({answer(200)});
  const fw::Status result = run_check(server.port(), {{.request = 0s, .pause = 50ms, .overall = 1s}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), (std::vector<std::string>{std::string(text::kHealthClientFailed),
                                                               std::string(text::kHealthRequestLimitInvalid)}));
  EXPECT_TRUE(server.visits().empty());
}

}  // namespace
}  // namespace plimsar
