#pragma once
// The child-process facility: starts a sidecar program that ships beside the
// application's executable, with pipes on its three standard streams, and
// reports what it writes and how it ended as a stream of events.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/error.h"
#include "framework/runtime.h"

namespace fw {

// One line the child wrote, terminator included: a line ends at a line feed, or
// at a carriage return when no line feed is among the bytes read so far and
// not yet split into lines; the bytes left when the pipe closes form the last line.
struct StdoutLine {
  std::string bytes;
  friend bool operator==(const StdoutLine&, const StdoutLine&) = default;
};
struct StderrLine {
  std::string bytes;
  friend bool operator==(const StderrLine&, const StderrLine&) = default;
};
// The facility failed while reading the child's output or waiting for it.
struct EventError {
  std::string text;
  friend bool operator==(const EventError&, const EventError&) = default;
};
// The last event, sent after the child was reaped and both output pipes were
// read to their end. Missing only when waiting for the child failed (an
// EventError says so); the stream then ends without it.
struct Terminated {
  std::optional<int32_t> code;    // set when the child exited normally
  std::optional<int32_t> signal;  // set when a signal ended it
  friend bool operator==(const Terminated&, const Terminated&) = default;
};
using CommandEvent = std::variant<StdoutLine, StderrLine, EventError, Terminated>;

namespace detail {
struct ChildState;
struct EventQueue;
}  // namespace detail

// The receiving end of a child's events. Move-only; destroying it drops the
// events not yet delivered, and the facility's threads go on without it.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<detail::EventQueue> queue);
  EventStream(EventStream&&) noexcept;
  EventStream& operator=(EventStream&&) noexcept;
  ~EventStream();

  // The next event, or nothing once the stream has ended (after Terminated).
  // Suspends without blocking the worker thread; the coroutine resumes on its
  // own executor, which must outlive the wait. One awaiter at a time.
  Task<std::optional<CommandEvent>> next();

 private:
  std::shared_ptr<detail::EventQueue> queue_;
};

// A started child. Destroying it closes the write end of the child's standard
// input and never stops the process.
class Child {
 public:
  explicit Child(std::shared_ptr<detail::ChildState> state);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  uint32_t pid() const;

  // Sends SIGKILL, unless the child has already been reaped (then it does
  // nothing, so a recycled process id is never hit). Consumes the handle.
  Status kill() &&;

  // Runs `task` with the child's id while that id is still the child's: the
  // child is not reaped before `task` returns, so its id cannot be recycled
  // meanwhile. Returns false, without running `task`, once it was reaped.
  bool while_unreaped(const std::function<void(uint32_t pid)>& task) const;

 private:
  std::shared_ptr<detail::ChildState> state_;
};

struct Spawned {
  EventStream events;
  Child child;
};

class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& args(std::vector<std::string> args);
  // Sets one variable for the child, value byte for byte; the rest of the
  // environment is inherited.
  Command& env(std::string name, std::string value);

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }

  // Starts the program by its path with pipes on stdin, stdout and stderr, in
  // the current working directory. No other descriptor of ours reaches it, and
  // the kernel sends it SIGTERM should this process die without cleaning up.
  // Blocks until the program was executed or failed to be; fails with the
  // system's reason when it cannot be executed. Events are delivered to
  // whichever coroutine awaits them, normally one on `runtime`.
  Result<Spawned> spawn(Runtime& runtime) const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// The path of `name` in the directory of the executable `exe`. Fails when `exe`
// passes through a symbolic link (the file itself or any directory above it)
// or has no parent directory.
Result<std::filesystem::path> path_beside(const std::filesystem::path& exe, std::string_view name);

// The facility registered with the application.
class ChildProcesses {
 public:
  // A command for `name` resolved in the directory of the running executable.
  // Does not check that the file exists. Fails when the executable's path cannot
  // be determined, passes through a symbolic link, or has no parent directory.
  Result<Command> sidecar(std::string_view name) const;
};

}  // namespace fw
