#pragma once
// The child-process facility: starts a program with pipes on its three
// standard streams, and reports what it writes and how it ended as a stream of
// events.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/child.h"
#include "framework/error.h"
#include "framework/event_stream.h"
#include "framework/process_container.h"

namespace fw {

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

  // Starts the program inside this container: it enters before its exec, so
  // before it can start anything of its own.
  Command& contain(ContainerEntry entry);

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }

  // Starts the program by its path with pipes on stdin, stdout and stderr, in
  // the current working directory. No other descriptor of ours reaches it, and
  // the kernel sends it SIGTERM should this process die without cleaning up.
  // Blocks until the program was executed or failed to be; fails with the
  // system's reason when it cannot be executed. Events are delivered to
  // whichever coroutine awaits them.
  Result<Spawned> spawn() const;

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::optional<ContainerEntry> container_;
};

}  // namespace fw
