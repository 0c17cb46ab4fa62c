/*
 * Parses the service's command line as name-value pairs into Options and returns the first problem
 * found as a message built from text constants. Names are checked in the order they appear. Then
 * each of the three options must be present, and then the values are validated in the order host,
 * port, output.
 */
#include "options.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "service_contract.h"
#include "service_texts.h"

namespace kestovar {
namespace {

std::optional<uint16_t> parse_port(std::string_view text) {
  // Digits only: from_chars alone would accept a leading minus sign.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint16_t port = 0;
  // from_chars reports out-of-range for anything above 65535, so "70000" is rejected while "0"
  // passes.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

std::string reason(std::string_view what, std::string_view subject) {
  return std::string(what) + ": " + std::string(subject);
}

}  // namespace

std::expected<Options, std::string> parse_options(std::span<const char* const> args) {
  std::optional<std::string_view> host, port, output;
  // Stepping by two reads each name together with the value after it, so a value is never read as
  // a name.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view name = args[i];
    std::optional<std::string_view>* slot = name == service_contract::kHostOption     ? &host
                                            : name == service_contract::kPortOption   ? &port
                                            : name == service_contract::kOutputOption ? &output
                                                                                      : nullptr;
    if (slot == nullptr) return std::unexpected(reason(text::kUnknownArgument, name));
    if (i + 1 >= args.size()) return std::unexpected(reason(text::kMissingValue, name));
    // A second --port is an error rather than overriding the first.
    if (*slot) return std::unexpected(reason(text::kRepeatedArgument, name));
    *slot = args[i + 1];
  }
  if (!host) return std::unexpected(reason(text::kMissingArgument, service_contract::kHostOption));
  if (!port) return std::unexpected(reason(text::kMissingArgument, service_contract::kPortOption));
  if (!output) return std::unexpected(reason(text::kMissingArgument, service_contract::kOutputOption));

  Options options;
  boost::system::error_code ec;
  // Any IPv4 or IPv6 literal is accepted, but a host name such as "localhost" is not resolved and
  // fails.
  options.host = boost::asio::ip::make_address(std::string(*host), ec);
  if (ec) return std::unexpected(reason(text::kInvalidHost, *host));
  const auto port_number = parse_port(*port);
  if (!port_number) return std::unexpected(reason(text::kInvalidPort, *port));
  options.port = *port_number;
  if (output->empty()) return std::unexpected(std::string(text::kEmptyOutput));
  options.output = std::filesystem::path(std::string(*output));
  return options;
}

}  // namespace kestovar
