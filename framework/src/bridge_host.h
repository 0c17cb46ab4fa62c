#pragma once
// What the bridge's logic needs from the backend it runs in: the application's
// context and runtime, its loop's thread, its pages and its way of starting
// programs. The logic knows a window only by its label.

#include <functional>
#include <string>

#include "framework/child_process.h"
#include "framework/config.h"
#include "framework/runtime.h"

namespace fw::detail {

// A window as the bridge knows it; the backend's window derives from it.
struct BridgeWindow {
  std::string label;
};

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  virtual const Context& context() const = 0;
  virtual Runtime& runtime() = 0;

  // Runs `task` on the loop's thread, soon; callable from any thread. The task
  // is destroyed there too.
  virtual void run_on_main(std::move_only_function<void()> task) = 0;

  // Runs `script` in the bridge's script world of the page `window` shows;
  // nothing when the window has no page. Loop thread.
  virtual void deliver(BridgeWindow& window, const std::string& script) = 0;

  // Starts `command`; blocks until it was executed, so never on the loop's thread.
  virtual Result<Spawned> spawn(const Command& command) = 0;
};

}  // namespace fw::detail
