/*
 * Runs a thread pool; shutting down stops it, then waits for its threads.
 */
#include "framework/runtime.h"

namespace fw {

Runtime::Runtime(std::size_t threads) : pool_(*new asio::thread_pool(threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  pool_.stop();
  pool_.join();
}

}  // namespace fw
