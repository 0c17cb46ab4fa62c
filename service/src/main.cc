// kestovar_sidecar --host HOST --port PORT --output DIR
//
// The reference Kestovar service: answers its health check, shows its output
// directory at "/", logs each request on standard output and stops cleanly,
// with exit status 0, on SIGTERM or SIGINT.

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp forgets it.

#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <iostream>
#include <span>
#include <string>

#include "children.h"
#include "http_server.h"
#include "options.h"
#include "routes.h"
#include "service_contract.h"
#include "service_texts.h"

namespace {

namespace asio = boost::asio;
using namespace kestovar;

constexpr int kExitUsage = 2;
constexpr int kExitCannotListen = 1;

std::string program_line(std::string_view message) {
  return std::string(service_contract::kProgramName) + ": " + std::string(message) + "\n";
}

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Opens, binds and listens; the error names the step's reason.
boost::system::error_code listen(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted service bind the port while old connections linger in TIME_WAIT.
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Every open connection costs a descriptor, and the usual soft limit (1,024)
// would let a few hundred idle clients stop the service from accepting its
// health check. The hard limit is ours to take.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options) {
    std::cerr << program_line(options.error()) << text::kUsage << '\n';
    return kExitUsage;
  }

  // A reader of our standard output that went away must not kill the service;
  // the write fails and the service goes on.
  ::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();

  asio::io_context io(1);
  Children children;
  // Installed before anything else happens, so that a stop request is never
  // lost to the default action of the signal.
  asio::signal_set stop_signals(io, SIGTERM, SIGINT);
  stop_signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    children.terminate_all();
    std::cout << text::kServiceName << ' ' << text::kStoppingOnSignal << ' ' << signal_number << '\n' << std::flush;
    io.stop();
  });

  const asio::ip::tcp::endpoint requested(options->host, options->port);
  asio::ip::tcp::acceptor acceptor(io);
  if (const auto ec = listen(acceptor, requested)) {
    std::cerr << program_line(std::string(text::kCannotListen) + " " + endpoint_text(requested) + ": " + ec.message());
    return kExitCannotListen;
  }

  const std::filesystem::path output = options->output;
  asio::co_spawn(io,
                 accept_connections(acceptor,
                                    [output](std::string_view method, std::string_view target) {
                                      return route(method, target, output);
                                    }),
                 asio::detached);

  std::cout << text::kServiceName << ' ' << service_contract::kVersion << ' ' << text::kListeningOn
            << endpoint_text(acceptor.local_endpoint()) << ", " << text::kOutputDirLabel << ' ' << output.native()
            << '\n'
            << std::flush;
  io.run();
  return 0;
}
