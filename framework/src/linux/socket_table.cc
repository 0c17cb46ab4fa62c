// The socket tables of /proc/net and the descriptors of /proc/<pid>/fd.

#include "framework/socket_table.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/decimal.h"
#include "framework/process_table.h"

namespace fw {
namespace {

// Appends the entries of one table; false when it cannot be opened.
bool read_table(const char* path, std::vector<TcpSocket>& sockets) {
  std::ifstream table(path);
  if (!table) return false;
  for (std::string line; std::getline(table, line);) {
    if (auto socket = parse_proc_net_tcp_line(line)) sockets.push_back(*socket);
  }
  return true;
}

// The inode of a descriptor link "socket:[12345]"; nothing for other files.
std::optional<uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  return parse_decimal<uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

}  // namespace

Result<std::vector<TcpSocket>> tcp_sockets() {
  std::vector<TcpSocket> sockets;
  if (!read_table("/proc/net/tcp", sockets)) return fail(os_error(errno).context("/proc/net/tcp"));
  (void)read_table("/proc/net/tcp6", sockets);  // absent without IPv6
  return sockets;
}

std::map<uint64_t, std::vector<uint32_t>> socket_holders(const std::set<uint64_t>& inodes) {
  std::map<uint64_t, std::vector<uint32_t>> holders;
  if (inodes.empty()) return holders;
  for (const uint32_t pid : process_ids()) {
    std::error_code fd_ec;  // another user's descriptors, or a process that ended: skipped
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(descriptors, fd_ec)) {
      char link[64];
      const ssize_t length = ::readlink(fd.path().c_str(), link, sizeof link);
      if (length <= 0) continue;
      const auto inode = socket_inode(std::string_view(link, static_cast<std::size_t>(length)));
      if (!inode || !inodes.contains(*inode)) continue;
      auto& pids = holders[*inode];
      if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    }
  }
  return holders;
}

}  // namespace fw
