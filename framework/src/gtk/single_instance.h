#pragma once
// One instance per session: a second launch hands itself to the instance that
// already runs, unless that one does not answer.

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

namespace fw::detail {

struct Registration {
  // Another instance runs and answered: this one only asks it to show itself.
  bool remote = false;
  // Another instance holds the application's name but did not answer within
  // the limit (stopped, hung) or failed the call: why. This one then runs as
  // an instance of its own. Nothing when this one is the first.
  std::optional<std::string> on_its_own;
};

// Registers `application` on the session bus, waiting at most about `limit`
// for each answer. Without a session bus it runs on its own, quietly.
Registration register_application(GApplication* application, std::chrono::milliseconds limit);

// Gives up the application's name on the session bus once its windows are
// gone: a launch while this instance is still stopping its service then
// becomes an instance of its own at once, instead of being handed to one that
// is going away (or waiting for an answer its busy main loop cannot give).
void give_up_name(GApplication* application);

}  // namespace fw::detail
