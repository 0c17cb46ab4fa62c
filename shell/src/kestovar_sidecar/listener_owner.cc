#include "kestovar_sidecar/listener_owner.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "framework/process_table.h"
#include "framework/socket_table.h"
#include "kestovar_sidecar/service_mark.h"
#include "texts.h"

namespace plimsar {

ServiceFamily marked_service_family(uint32_t service_pid) {
  const auto own = own_service_mark();
  const std::string mark = own ? format_service_mark(*own) : std::string();
  return [service_pid, mark](uint32_t pid) {
    if (pid == service_pid) return true;
    return !mark.empty() && fw::environment_value(pid, text::kServiceMarkVar) == mark;
  };
}

fw::Status check_listener_owner(uint16_t port, const ServiceFamily& in_service_family) {
  const std::string refused = std::string(text::kPortHeldByOther) + "127.0.0.1:" + std::to_string(port);
  auto sockets = fw::tcp_sockets();
  if (!sockets) return fw::fail(std::move(sockets.error()).context(refused));

  std::set<uint64_t> inodes;
  const uint32_t own_user = ::geteuid();
  for (const auto& socket : *sockets) {
    if (!fw::takes_loopback_connections(socket, port)) continue;
    // Another user's socket is never the service's, whoever holds it.
    if (socket.uid != own_user || socket.inode == 0) return fw::fail(refused);
    inodes.insert(socket.inode);
  }
  const auto holders = fw::socket_holders(inodes);
  for (const uint64_t inode : inodes) {
    const auto held = holders.find(inode);
    // Held by no process we can read: its owner is unknown, so not ours.
    if (held == holders.end()) return fw::fail(refused);
    // Every holder can accept from it, so every holder must be the service's.
    if (!std::ranges::all_of(held->second, in_service_family)) return fw::fail(refused);
  }
  return {};
}

}  // namespace plimsar
