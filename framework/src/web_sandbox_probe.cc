#include "web_sandbox_probe.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/tool_run.h"

namespace fw::detail {

Status probe_web_sandbox() {
  for (const char* program : {kBubblewrap, kDbusProxy}) {
    if (access(program, X_OK) != 0) return fail(std::string(program) + " is missing or cannot be run");
  }
  // A session bus address naming a socket that is gone (left over from an
  // ended session) makes WebKit's bus proxy fail, and WebKit ends the whole
  // process for it.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const std::string_view address(bus);
    constexpr std::string_view kUnixPath = "unix:path=";
    if (address.starts_with(kUnixPath)) {
      const std::string socket(address.substr(kUnixPath.size(), address.find(',') - kUnixPath.size()));
      if (access(socket.c_str(), F_OK) != 0) return fail("the session bus address names no socket: " + socket);
    }
  }
  // Run by root, WebKit's sandbox creates /.flatpak-info on the machine's own
  // root file system and leaves it there, and from then on every GLib and GTK
  // program on the machine believes it runs inside Flatpak.
  if (geteuid() == 0) return fail("running as root, where the sandbox would leave /.flatpak-info behind");
  // The namespaces WebKit asks for; a user namespace only where the kernel
  // allows one, as WebKit does. About 10 ms.
  auto said = run_captured({kBubblewrap, "--unshare-user-try", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                            "--unshare-cgroup-try", "--die-with-parent", "--ro-bind", "/", "/", "/bin/echo",
                            "sandboxed"});
  if (!said) return fail(std::move(said.error()).context(std::string(kBubblewrap) + " cannot be started"));
  if (*said != "sandboxed\n") return fail(std::string(kBubblewrap) + " cannot create namespaces here");
  return {};
}

}  // namespace fw::detail
