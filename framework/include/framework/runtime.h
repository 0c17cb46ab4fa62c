#pragma once
// The application's shared multi-threaded asynchronous runtime: a pool of
// worker threads running Asio coroutines. Tasks spawned here are detached;
// nobody joins them and the exit does not wait for them.

// First: it brings the include that Boost 1.74's awaitable.hpp forgets.
#include "framework/task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

namespace fw {

class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Runs `task` on a worker thread; its result and exceptions are dropped.
  void spawn_detached(Task<void> task) { asio::co_spawn(executor(), std::move(task), asio::detached); }

  // Stops the workers; tasks still suspended are abandoned.
  void shutdown();

 private:
  // Never destroyed, only stopped: a task suspended on another thread's event
  // (a child's output, its end) is woken by a post from that thread, which
  // may come after the runtime has gone. A stopped pool takes such a post and
  // runs nothing; a destroyed one would be written to after its release.
  asio::thread_pool& pool_;
};

}  // namespace fw
