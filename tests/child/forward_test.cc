// Forwarding of a real child's events to two captured streams, exactly as the
// shell writes them to its standard output and standard error.

#include <signal.h>

#include <cstdio>
#include <memory>

#include "child_fixture.h"
#include "kestovar_sidecar/forward.h"

namespace child_test {
namespace {

struct Written {
  std::string out;
  std::string err;
};

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

// Runs the helper with `steps` and forwards its events until the task ends.
Written forward(std::vector<std::string> steps) {
  fw::Runtime runtime{2};
  File out(std::tmpfile(), &std::fclose);
  File err(std::tmpfile(), &std::fclose);
  if (!out || !err) throw std::runtime_error("no temporary file");
  auto spawned = helper(std::move(steps)).spawn();
  if (!spawned) throw std::runtime_error(spawned.error().one_line());
  auto done = boost::asio::co_spawn(
      runtime.executor(), plimsar::forward_sidecar_events_to(std::move(spawned->events), fileno(out.get()), fileno(err.get())),
      boost::asio::use_future);
  if (done.wait_for(20s) != std::future_status::ready) throw std::runtime_error("forwarding did not end");
  done.get();
  return {contents(out.get()), contents(err.get())};
}

constexpr const char* kExited0 = "[kestovar-sidecar] exited: code=Some(0) signal=None\n";

TEST(Forward, WritesEachEventAsOnePrefixedLine) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"a line with its line feed, then ours", {"out", "hello\n"}, "[kestovar-sidecar] hello\n\n", kExited0},
      {"no terminator", {"out", "tail"}, "[kestovar-sidecar] tail\n", kExited0},
      {"carriage return kept", {"out", "50%\r"}, "[kestovar-sidecar] 50%\r\n", kExited0},
      {"invalid UTF-8 replaced, the rest unchanged",
       {"out", "caf\xc3\xa9 \xff!\n"},
       "[kestovar-sidecar] caf\xc3\xa9 \xef\xbf\xbd!\n\n",
       kExited0},
      {"standard error to standard error",
       {"err", "warn\n", "out", "info\n"},
       "[kestovar-sidecar] info\n\n",
       std::string("[kestovar-sidecar] warn\n\n") + kExited0},
      {"exit status 3", {"exit", "3"}, "", "[kestovar-sidecar] exited: code=Some(3) signal=None\n"},
      {"killed by signal 9", {"signal", "9"}, "", "[kestovar-sidecar] exited: code=None signal=Some(9)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written = forward(c.steps);
    EXPECT_EQ(written.out, c.out);
    // Compared whole: the termination line is the last thing written.
    EXPECT_EQ(written.err, c.err);
  }
}

TEST(Forward, WritesErrorEventsAndEndsWithTheStream) {
  // With SIGCHLD ignored the kernel reaps children itself, so waiting for the
  // child fails: a real error event, and a stream that ends without termination.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  const Written written = forward({"out", "before\n"});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(written.out, "[kestovar-sidecar] before\n\n");
  EXPECT_EQ(written.err, "[kestovar-sidecar] failed to wait for the child: No child processes (os error 10)\n");
}

}  // namespace
}  // namespace child_test
