// Forwarded lines on a real pipe: in order while the reader keeps up, dropped
// and counted without waiting while nobody reads, and a notice once it reads again.

#include "kestovar_sidecar/line_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace plimsar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    ::close(read_end);
    ::close(write_end);
  }
  // Everything readable now, without waiting.
  std::string drain() const {
    std::string all;
    char buffer[65536];
    ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }
};

std::string numbered(int i) { return "line " + std::to_string(i) + "\n"; }

TEST(LineSink, AReaderThatKeepsUpGetsEveryLineInOrder) {
  Pipe pipe;
  LineSink sink(pipe.write_end, 1000ms);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe.read_end, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      if (received.ends_with(numbered(20000))) break;
    }
  });
  std::string expected;
  for (int i = 1; i <= 20000; ++i) {
    sink.write_line(numbered(i));
    expected += numbered(i);
  }
  reader.join();
  EXPECT_EQ(received, expected);
  EXPECT_EQ(sink.dropped(), 0u);
}

TEST(LineSink, StuckOutputDropsAndCountsWithoutWaitingThenSaysHowMany) {
  Pipe pipe;
  const auto stall = 200ms;
  LineSink sink(pipe.write_end, stall);
  // Fill the pipe: nobody reads. Only the write that finds it full waits, once.
  const auto started = Clock::now();
  int written = 0;
  while (sink.dropped() == 0) sink.write_line(numbered(++written));
  for (int i = 0; i < 100000; ++i) sink.write_line(numbered(++written));
  const auto took = Clock::now() - started;
  EXPECT_LT(took, stall * 10) << "dropping must not wait on the stuck output each time";
  EXPECT_EQ(sink.dropped(), 100001u);

  // The reader comes back: the next line is preceded by the count.
  const std::string before = pipe.drain();
  sink.write_line("after\n");
  const std::string after = pipe.drain();
  EXPECT_EQ(after, dropped_lines_notice(100001) + "after\n");
  // What came out before the stall were whole lines, in order, from the first.
  EXPECT_TRUE(before.starts_with(numbered(1) + numbered(2)));
  EXPECT_EQ(sink.dropped(), 0u);
}

TEST(LineSink, ALineCutShortByTheStallIsEndedBeforeTheNotice) {
  Pipe pipe;
  LineSink sink(pipe.write_end, 100ms);
  const int capacity = ::fcntl(pipe.write_end, F_GETPIPE_SZ);
  // One line longer than the pipe holds: part of it goes out, then it sticks.
  sink.write_line(std::string(static_cast<std::size_t>(capacity) * 2, 'x') + "\n");
  ASSERT_EQ(sink.dropped(), 1u);
  const std::string cut = pipe.drain();
  EXPECT_FALSE(cut.empty());
  EXPECT_FALSE(cut.ends_with("\n"));
  sink.write_line("next\n");
  EXPECT_EQ(pipe.drain(), "\n" + dropped_lines_notice(1) + "next\n");
}

}  // namespace
}  // namespace plimsar
