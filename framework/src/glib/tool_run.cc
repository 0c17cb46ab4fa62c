#include "framework/tool_run.h"

#include <gio/gio.h>

#include <memory>

namespace fw {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using SubprocessPtr = std::unique_ptr<GSubprocess, GObjectUnref>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// Takes the message out of a GError; GLib's spawn errors already say which
// program failed and why ("Failed to execute child process “ps” (No such file
// or directory)").
Error take_error(GError* error) {
  Error result(error ? error->message : "unknown error");
  g_clear_error(&error);
  return result;
}

// Starts `argv` by bare name through the search path of the environment as it
// is now. A fresh launcher per run copies the current environment, so a PATH
// changed since an earlier run is honoured. GLib closes every descriptor of
// ours in the child except the three it sets up.
Result<SubprocessPtr> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return fail("no program to run");
  std::vector<const gchar*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& arg : argv) c_argv.push_back(arg.c_str());
  c_argv.push_back(nullptr);

  std::unique_ptr<GSubprocessLauncher, GObjectUnref> launcher(g_subprocess_launcher_new(flags));
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher.get(), c_argv.data(), &error);
  if (!process) return fail(take_error(error));
  return SubprocessPtr(process);
}

}  // namespace

Result<std::string> run_captured(const std::vector<std::string>& argv) {
  auto process = start(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                           G_SUBPROCESS_FLAGS_STDERR_PIPE));
  if (!process) return fail(process.error());

  // Writing no bytes and closing the pipe gives the tool end of input at once.
  // Both output pipes are drained together, so a tool that writes much to
  // standard error cannot block on a full pipe. The synchronous call runs its
  // own main context, so it works on any thread, the GTK main thread included.
  BytesPtr empty_input(g_bytes_new(nullptr, 0));
  GBytes* out = nullptr;
  GBytes* err = nullptr;
  GError* error = nullptr;
  const gboolean ok = g_subprocess_communicate(process->get(), empty_input.get(), nullptr, &out, &err, &error);
  BytesPtr out_owner(out);
  BytesPtr err_owner(err);
  if (!ok) {
    // Reading the pipes failed after the tool started, which is not a failure
    // to run it: it yields no output. GLib still reaps the tool once it exits.
    g_clear_error(&error);
    return std::string();
  }
  if (!out) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(out, &size));
  return std::string(data ? data : "", size);
}

Status run_inherited(const std::vector<std::string>& argv) {
  auto process = start(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT));
  if (!process) return fail(process.error());
  g_subprocess_wait(process->get(), nullptr, nullptr);
  return {};
}

}  // namespace fw
