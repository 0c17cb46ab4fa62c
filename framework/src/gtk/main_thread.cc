#include <glib.h>

#include "app_core.h"
#include "c_entry.h"

namespace fw::detail {
namespace {

using MainTask = std::move_only_function<void()>;

gboolean run_task(gpointer data) {
  guard_c_entry("a task on the main thread", [data] { (*static_cast<MainTask*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) noexcept { delete static_cast<MainTask*>(data); }

}  // namespace

// g_idle_add, not g_main_context_invoke: invoke runs the task on the calling
// thread while the loop is not yet running, and WebKit must only be touched
// from the loop's thread.
void run_on_main(std::move_only_function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new MainTask(std::move(task)), free_task);
}

}  // namespace fw::detail
