#pragma once
// The command line: --host HOST --port PORT --output DIR, each exactly once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace kestovar {

struct Options {
  boost::asio::ip::address host;
  uint16_t port = 0;  // 0 lets the system choose; the start line names the real one
  std::filesystem::path output;
};

// The options, or why the arguments (without the program name) are unusable.
std::expected<Options, std::string> parse_options(std::span<const char* const> args);

}  // namespace kestovar
