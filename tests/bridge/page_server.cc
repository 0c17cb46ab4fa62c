/*
 * Serves fixed HTML pages over HTTP on a loopback port the kernel picks, from one thread running
 * an asio io_context. The constructor binds, writes the port into the bodies, arms the accept loop
 * and only then starts the thread; the destructor stops the context and joins the thread. Each
 * connection reads one request head, records its path, answers 200 or 404 and shuts down.
 */
#include "page_server.h"

#include <utility>

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

struct PageServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::map<std::string, std::string> pages;
  // Guards only requested; pages is filled before the thread starts and only read after that.
  mutable std::mutex mutex;
  std::vector<std::string> requested;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      serve(std::make_shared<tcp::socket>(std::move(socket)));
      // Re-armed after each connection; an accept error, as after stop, ends the loop.
      accept();
    });
  }

  void serve(std::shared_ptr<tcp::socket> socket) {
    auto buffer = std::make_shared<asio::streambuf>();
    asio::async_read_until(*socket, *buffer, "\r\n\r\n", [this, socket, buffer](boost::system::error_code error, std::size_t) {
      if (error) return;
      std::istream in(buffer.get());
      std::string method, path;
      in >> method >> path;
      {
        std::lock_guard lock(mutex);
        requested.push_back(path);
      }
      // Lookup uses the exact request target, so "/?q" misses a page stored as "/".
      const auto page = pages.find(path);
      const std::string body = page == pages.end() ? "not found" : page->second;
      auto response = std::make_shared<std::string>(
          std::string(page == pages.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
          "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body);
      asio::async_write(*socket, asio::buffer(*response), [socket, response](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    });
  }
};

PageServer::PageServer(std::map<std::string, std::string> pages) : impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  for (auto& [path, body] : pages) {
    for (std::size_t at; (at = body.find("{port}")) != std::string::npos;) body.replace(at, 6, std::to_string(port_));
    impl_->pages.emplace(path, std::move(body));
  }
  impl_->accept();
  thread_ = std::thread([this] { impl_->io.run(); });
}

PageServer::~PageServer() {
  impl_->io.stop();
  thread_.join();
}

std::vector<std::string> PageServer::requested() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requested;
}
