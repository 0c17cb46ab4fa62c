#include "framework/tool_run.h"

#include <gio/gio.h>

#include "glib/glib_ptr.h"

namespace fw {
namespace {

using detail::adopt;
using detail::GErrorPtr;
using detail::GPtr;

// Starts `argv` by bare name through the search path of the environment as it
// is now. A fresh launcher per run copies the current environment, so a PATH
// changed since an earlier run is honoured. GLib closes every descriptor of
// ours in the child except the three it sets up.
Result<GPtr<GSubprocess>> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return fail("no program to run");
  std::vector<const gchar*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& arg : argv) c_argv.push_back(arg.c_str());
  c_argv.push_back(nullptr);

  auto launcher = adopt(g_subprocess_launcher_new(flags));
  GErrorPtr error;
  auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), c_argv.data(), error.out()));
  // GLib's spawn errors already say which program failed and why ("Failed to
  // execute child process “ps” (No such file or directory)").
  if (!process) return fail(detail::error_text(error.get(), "unknown error"));
  return process;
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
  auto empty_input = adopt(g_bytes_new(nullptr, 0));
  GPtr<GBytes> out;
  GPtr<GBytes> err;
  GErrorPtr error;
  const gboolean ok =
      g_subprocess_communicate(process->get(), empty_input.get(), nullptr, out.out(), err.out(), error.out());
  // Reading the pipes failed after the tool started, which is not a failure
  // to run it: it yields no output. GLib still reaps the tool once it exits.
  if (!ok) return std::string();
  if (!out) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(out.get(), &size));
  return std::string(data ? data : "", size);
}

Status run_inherited(const std::vector<std::string>& argv) {
  auto process = start(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT));
  if (!process) return fail(process.error());
  g_subprocess_wait(process->get(), nullptr, nullptr);
  return {};
}

}  // namespace fw
