#pragma once
// Which peers the service answers. It listens on every address, so any machine
// on the network can connect; what it serves (the output folder's path and
// files) is the user's own and is for clients on this machine only.

#include <boost/asio/ip/address.hpp>

namespace kestovar {

// True for 127.0.0.0/8, ::1 and IPv4 loopback addresses mapped into IPv6
// (::ffff:127.x.y.z, how an IPv4 client shows on a socket bound to ::).
bool is_loopback_peer(const boost::asio::ip::address& peer);

}  // namespace kestovar
