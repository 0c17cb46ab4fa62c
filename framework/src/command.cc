// What a command is, apart from starting it: the program, its arguments,
// environment and container are plain data, which code that starts nothing
// itself (the bridge) can describe; starting it is the system's
// (glib/spawn-posix.cc).

#include "framework/child_process.h"

namespace fw {

Command& Command::args(std::vector<std::string> args) {
  for (auto& arg : args) args_.push_back(std::move(arg));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::contain(ContainerEntry entry) {
  container_ = std::move(entry);
  return *this;
}

}  // namespace fw
