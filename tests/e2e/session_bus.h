#pragma once
// A session bus of the test's own, ended with the test. The accessibility bus
// comes up on it when an application asks for it, and goes with it.

#include <string>

#include "e2e_support.h"

namespace e2e {

struct SessionBus {
  test_support::Launched daemon{"/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}};
  std::string address;

  SessionBus() {
    const auto line =
        daemon.wait_for_line([](std::string_view text) { return text.starts_with("unix:"); }, std::chrono::seconds(10));
    if (line) address = line->text;
  }

  // A shell on this bus that reports what it shows.
  test_support::LaunchOptions shell_options() const {
    return e2e::shell_options({"--report"}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
  }
};

}  // namespace e2e
