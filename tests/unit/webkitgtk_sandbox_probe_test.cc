/*
 * Tests two parts of the WebKitGTK sandbox probe. session_bus_socket takes a D-Bus session bus
 * address and returns the decoded socket path when the first address in the list is a unix path,
 * and nothing otherwise. probe_web_sandbox is expected to fail with a message naming the socket
 * when DBUS_SESSION_BUS_ADDRESS points to a socket nobody listens on. The second test makes real
 * sockets in a temporary folder and restores the variable afterwards.
 */
#include "linux/webkitgtk_sandbox_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

TEST(WebSandboxProbe, TheSocketOfASessionBusAddress) {
  const struct {
    const char* address;
    std::optional<std::string> socket;
  } cases[] = {
      {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
      {"unix:path=/tmp/a%20b%2cc,guid=0123abcd", "/tmp/a b,c"},
      {"unix:guid=0123abcd,path=/tmp/bus", "/tmp/bus"},
      {"unix:path=/tmp/first;unix:path=/tmp/second", "/tmp/first"},
      {"unix:abstract=/tmp/dbus-XYZ,guid=1", std::nullopt},
      {"tcp:host=localhost,port=1234;unix:path=/tmp/bus", std::nullopt},
      {"unix:path=/tmp/bad%zz", std::nullopt},
      {"unix:path=", std::nullopt},
      {"", std::nullopt},
  };
  // Only the first semicolon-separated address is examined: a tcp address first gives nothing,
  // even with a unix path after it. Keys may come in any order, and a bad escape or an empty path
  // gives nothing.
  for (const auto& c : cases) EXPECT_EQ(fw::detail::session_bus_socket(c.address), c.socket) << c.address;
}

// A Unix socket at `path` that listens, or, once `listening` is false, the
// file a killed daemon leaves behind: still there, refusing connections.
int bound_socket(const std::string& path, bool listening) {
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // Copying at most one byte less than the buffer, into a zero-initialised struct, keeps the path
  // terminated even when it is too long.
  std::strncpy(where.sun_path, path.c_str(), sizeof(where.sun_path) - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)), 0) << path;
  if (listening) {
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  // A socket that was bound but never listened leaves its file on disk once closed, so connecting
  // to that path is refused.
  close(fd);
  return -1;
}

TEST(WebSandboxProbe, ASessionBusThatNoLongerListensTurnsTheSandboxOff) {
  const auto folder = std::filesystem::temp_directory_path() / ("probe-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string dead = (folder / "dead-bus").string();
  const std::string live = (folder / "live-bus").string();
  bound_socket(dead, false);
  const int listener = bound_socket(live, true);
  // Saved so it can be put back, because setenv below changes the variable for the whole test
  // process.
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before ? before : "";

  // A stale socket file and a missing path must both give the refusal message, while the live
  // socket must not. The probe may still fail on the live one for other reasons, so only the
  // message is compared.
  for (const auto& [socket, refused] : {std::pair{dead, true}, {folder.string() + "/gone", true}, {live, false}}) {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    const auto probed = fw::detail::probe_web_sandbox();
    // A successful probe counts as an empty message.
    const std::string said = probed ? "" : probed.error().one_line();
    EXPECT_EQ(said.find("no session bus listens at the address's socket: " + socket) != std::string::npos, refused)
        << socket << ": " << said;
  }

  if (before) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  close(listener);
  std::filesystem::remove_all(folder);
}

}  // namespace
