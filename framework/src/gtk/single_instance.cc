#include <gio/gio.h>

#include "deadline.h"
#include "glib/glib_ptr.h"
#include "single_instance.h"

namespace fw::detail {
namespace {

constexpr std::string_view kNoAnswer = "no answer within ";

struct Attempt {
  bool registered = false;
  bool timed_out = false;
  std::string failure;  // why it failed, when it did
};

// Registers under `limit`. GLib's own calls to another instance wait 25 s for
// an answer, and a stopped instance never gives one.
Attempt register_within(GApplication* application, std::chrono::milliseconds limit) {
  auto cancellable = adopt(g_cancellable_new());
  GErrorPtr error;
  Attempt attempt;
  {
    Deadline deadline(limit, [raw = cancellable.get()] { g_cancellable_cancel(raw); });
    attempt.registered = g_application_register(application, cancellable.get(), error.out());
    attempt.timed_out = deadline.expired();
  }
  if (!attempt.registered) {
    attempt.failure = attempt.timed_out ? std::string(kNoAnswer) + std::to_string(limit.count()) + " ms"
                                        : error_text(error.get(), "registration failed");
  }
  return attempt;
}

}  // namespace

Registration register_application(GApplication* application, std::chrono::milliseconds limit) {
  Attempt attempt = register_within(application, limit);
  // Any other failure is the other instance going away in the middle of the
  // call (quitting): its name may be free now, so once more as before.
  if (!attempt.registered && !attempt.timed_out) attempt = register_within(application, limit);
  if (attempt.registered) return {.remote = g_application_get_is_remote(application) != FALSE, .on_its_own = {}};

  // The name stays with the instance that holds it; this one runs beside it.
  g_application_set_flags(application, GApplicationFlags(g_application_get_flags(application) | G_APPLICATION_NON_UNIQUE));
  if (!register_within(application, limit).registered) {
    // Not even the bus answers: no bus at all, as without a session bus.
    g_application_set_application_id(application, nullptr);
    g_application_register(application, nullptr, nullptr);
  }
  return {.remote = false, .on_its_own = std::move(attempt.failure)};
}

void give_up_name(GApplication* application) {
  if (!g_application_get_is_registered(application) || g_application_get_is_remote(application)) return;
  const char* name = g_application_get_application_id(application);
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (!name || !bus || (g_application_get_flags(application) & G_APPLICATION_NON_UNIQUE)) return;
  // No reply is awaited: GDBus writes the call from its own thread at once,
  // and the process's end would free the name anyway.
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                         g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace fw::detail
