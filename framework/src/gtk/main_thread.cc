#include <glib.h>

#include "app_core.h"

namespace fw::detail {

// g_idle_add, not g_main_context_invoke: invoke runs the task on the calling
// thread while the loop is not yet running, and WebKit must only be touched
// from the loop's thread.
void run_on_main(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fw::detail
