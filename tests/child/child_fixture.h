#pragma once
// Starts the helper program (child_helper, built beside the test binary)
// through the real facility and collects what its event stream delivers,
// awaiting it on a real runtime.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "framework/child_process.h"
#include "framework/paths.h"
#include "framework/runtime.h"

namespace fw {

// Readable failure messages for the facility's events.
inline void PrintTo(const Terminated& t, std::ostream* os) {
  const auto opt = [](const std::optional<int32_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  *os << "Terminated{code=" << opt(t.code) << " signal=" << opt(t.signal) << "}";
}

}  // namespace fw

namespace child_test {

using namespace std::chrono_literals;

// Everything one stream delivered, in order, up to its end.
struct Outcome {
  std::vector<fw::CommandEvent> events;
  bool ended = false;  // next() returned nothing

  template <class Line>
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    for (const auto& event : events) {
      if (const auto* line = std::get_if<Line>(&event)) found.push_back(line->bytes);
    }
    return found;
  }
  std::vector<std::string> stdout_lines() const { return lines<fw::StdoutLine>(); }
  std::vector<std::string> stderr_lines() const { return lines<fw::StderrLine>(); }

  // The last event when it is a termination.
  std::optional<fw::Terminated> termination() const {
    if (events.empty()) return std::nullopt;
    if (const auto* end = std::get_if<fw::Terminated>(&events.back())) return *end;
    return std::nullopt;
  }
};

inline fw::Task<Outcome> drain(fw::EventStream events) {
  Outcome outcome;
  while (auto event = co_await events.next()) outcome.events.push_back(std::move(*event));
  outcome.ended = true;
  co_return outcome;
}

// Drains `events` on `runtime`; gives up after `limit`.
inline Outcome collect(fw::Runtime& runtime, fw::EventStream events, std::chrono::seconds limit = 20s) {
  auto done = boost::asio::co_spawn(runtime.executor(), drain(std::move(events)), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the event stream did not end within " << limit.count() << " s";
    return {};
  }
  return done.get();
}

// A command for the helper with the given steps, resolved the way the shell
// resolves its sidecar: beside the running executable.
inline fw::Command helper(std::vector<std::string> steps) {
  auto program = fw::program_beside_executable("child_helper");
  if (!program) throw std::runtime_error(program.error().one_line());
  fw::Command command(std::move(*program));
  command.args(std::move(steps));
  return command;
}

// Starts the helper; a failure to start fails the test.
inline std::optional<fw::Spawned> start(std::vector<std::string> steps) {
  auto spawned = helper(std::move(steps)).spawn();
  if (!spawned) {
    ADD_FAILURE() << "spawn failed: " << spawned.error().one_line();
    return std::nullopt;
  }
  return std::move(*spawned);
}

}  // namespace child_test
