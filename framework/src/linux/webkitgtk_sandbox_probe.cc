#include "linux/webkitgtk_sandbox_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/tool_run.h"

namespace fw::detail {
namespace {

// ": <the first line of what a tool said>", a line's worth at most; nothing
// when it said nothing.
std::string first_line_of(std::string_view said) {
  constexpr std::size_t kMost = 200;
  said = said.substr(0, said.find('\n'));
  if (said.empty()) return {};
  return ": " + std::string(said.substr(0, kMost));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether something listens on the Unix socket `path`: a socket file left
// behind by a bus daemon that was killed is still there, but refuses.
bool accepts_connections(const std::string& path) {
  sockaddr_un where{};
  if (path.size() >= sizeof(where.sun_path)) return false;
  where.sun_family = AF_UNIX;
  std::memcpy(where.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // nothing learnt: leave it to WebKit
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0;
  close(fd);
  return connected;
}

}  // namespace

std::optional<std::string> session_bus_socket(std::string_view address) {
  const std::string_view entry = address.substr(0, address.find(';'));
  constexpr std::string_view kUnix = "unix:";
  if (!entry.starts_with(kUnix)) return std::nullopt;
  std::string_view pairs = entry.substr(kUnix.size());
  while (!pairs.empty()) {
    const auto comma = pairs.find(',');
    const std::string_view pair = pairs.substr(0, comma);
    pairs = comma == std::string_view::npos ? std::string_view{} : pairs.substr(comma + 1);
    constexpr std::string_view kPath = "path=";
    if (!pair.starts_with(kPath)) continue;
    std::string path;
    for (std::size_t i = kPath.size(); i < pair.size(); ++i) {
      if (pair[i] != '%') {
        path += pair[i];
        continue;
      }
      if (i + 2 >= pair.size() || hex_digit(pair[i + 1]) < 0 || hex_digit(pair[i + 2]) < 0) return std::nullopt;
      path += static_cast<char>(hex_digit(pair[i + 1]) * 16 + hex_digit(pair[i + 2]));
      i += 2;
    }
    return path.empty() ? std::nullopt : std::optional(path);
  }
  return std::nullopt;
}

Status probe_web_sandbox() {
  for (const char* program : {kBubblewrap, kDbusProxy}) {
    if (access(program, X_OK) != 0) return fail(std::string(program) + " is missing or cannot be run");
  }
  // A session bus address naming a socket that is gone or that nobody
  // listens on any more (left over from an ended session or a killed bus
  // daemon) makes WebKit's bus proxy fail, and WebKit ends the whole process
  // for it.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const auto socket = session_bus_socket(bus);
    if (socket && !accepts_connections(*socket)) {
      return fail("no session bus listens at the address's socket: " + *socket);
    }
  }
  // Run by root, WebKit's sandbox creates /.flatpak-info on the machine's own
  // root file system and leaves it there, and from then on every GLib and GTK
  // program on the machine believes it runs inside Flatpak.
  if (geteuid() == 0) return fail("running as root, where the sandbox would leave /.flatpak-info behind");
  // The namespaces WebKit asks for; a user namespace only where the kernel
  // allows one, as WebKit does. About 10 ms. Its standard error comes with its
  // output, through a shell that only redirects it, so that a refusal says
  // why in bubblewrap's own words.
  auto said = run_captured({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kBubblewrap, "--unshare-user-try",
                            "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
                            "--die-with-parent", "--ro-bind", "/", "/", "/bin/echo", "sandboxed"});
  if (!said) return fail(std::move(said.error()).context(std::string(kBubblewrap) + " cannot be started"));
  if (*said != "sandboxed\n") {
    return fail(std::string(kBubblewrap) + " cannot create namespaces here" + first_line_of(*said));
  }
  return {};
}

}  // namespace fw::detail
