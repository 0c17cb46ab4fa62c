#pragma once
// A coroutine of the application's runtime, and no more: a header that only
// declares or awaits tasks includes this one, not the runtime's thread pool.

#include <utility>  // Boost 1.74's awaitable.hpp forgets this include.

#include <boost/asio/awaitable.hpp>

namespace fw {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace fw
