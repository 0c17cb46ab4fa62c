#include "framework/tool_run.h"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw {

namespace {

using detail::adopt;
using detail::GErrorPtr;
using detail::GPtr;

// Starts `argv` by bare name through the search path of the environment as it
// is now. A fresh launcher per run copies the current environment, so a PATH
// changed since an earlier run is honoured. GLib closes every descriptor of
// ours in the child except the three it sets up.
Result<GPtr<GSubprocess>> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
  if (argv.empty()) return fail("no program to run");
  std::vector<const gchar*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& arg : argv) c_argv.push_back(arg.c_str());
  c_argv.push_back(nullptr);

  auto launcher = adopt(g_subprocess_launcher_new(flags));
  GErrorPtr error;
  auto process = adopt(g_subprocess_launcher_spawnv(launcher.get(), c_argv.data(), error.out()));
  // GLib's spawn errors already say which program failed and why ("Failed to
  // execute child process “ps” (No such file or directory)").
  if (!process) return fail(detail::error_text(error.get(), "unknown error"));
  return process;
}

// A start whose outcome the caller may stop waiting for: the spawn itself can
// stall (the search path on a dead network file system), and the time limit
// counts from the moment the tool was asked for. A start given up on is
// finished by its thread alone, which then ends the tool at once.
class AbandonableStart {
 public:
  static Result<GPtr<GSubprocess>> run(std::vector<std::string> argv, GSubprocessFlags flags,
                                       std::chrono::milliseconds limit) {
    auto shared = std::make_shared<AbandonableStart>();
    try {
      std::thread([shared, argv, flags] {
        auto started = start(argv, flags);
        std::lock_guard lock(shared->mutex_);
        if (shared->abandoned_) {
          if (started) g_subprocess_force_exit(started->get());
          return;
        }
        shared->outcome_ = std::move(started);
        shared->done_.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("cannot start a thread for ") + argv.front() + ": " + e.what());
    }
    std::unique_lock lock(shared->mutex_);
    if (!shared->done_.wait_for(lock, limit, [&] { return shared->outcome_.has_value(); })) {
      shared->abandoned_ = true;
      return fail(argv.front() + " did not start within " + std::to_string(limit.count()) + " ms");
    }
    return std::move(*shared->outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result<GPtr<GSubprocess>>> outcome_;
  bool abandoned_ = false;
};

// Starts the tool within `limit` and says how much of the limit is left.
struct BoundedStart {
  Result<GPtr<GSubprocess>> process;
  std::chrono::milliseconds left;
};

BoundedStart start_bounded(const std::vector<std::string>& argv, GSubprocessFlags flags,
                           std::chrono::milliseconds limit) {
  if (argv.empty()) return {fail("no program to run"), limit};
  if (limit.count() <= 0) return {fail(argv.front() + " not started: no time left"), limit};
  const auto asked = std::chrono::steady_clock::now();
  auto process = AbandonableStart::run(argv, flags, limit);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  return {std::move(process), std::max(limit - spent, std::chrono::milliseconds(1))};
}

// One wait for a tool, bounded in time. The wait runs a main context of its
// own, so it works on any thread, the GTK main thread included, without
// dispatching anything of that thread's loop meanwhile.
class BoundedWait {
 public:
  explicit BoundedWait(std::chrono::milliseconds limit)
      : context_(adopt(g_main_context_new())), cancellable_(adopt(g_cancellable_new())) {
    g_main_context_push_thread_default(context_.get());
    timeout_ = adopt(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(timeout_.get(), on_timeout, this, nullptr);
    g_source_attach(timeout_.get(), context_.get());
  }
  ~BoundedWait() { g_main_context_pop_thread_default(context_.get()); }
  BoundedWait(const BoundedWait&) = delete;
  BoundedWait& operator=(const BoundedWait&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

  // Runs the context until `finish` was called; false when the limit came first.
  bool run() {
    while (!finished_) g_main_context_iteration(context_.get(), TRUE);
    return !timed_out_;
  }

  // Called by the asynchronous operation's completion, on this context.
  void finish() { finished_ = true; }

 private:
  static gboolean on_timeout(gpointer data) {
    return detail::guard_c_entry("the tool time limit", [&] {
      auto* wait = static_cast<BoundedWait*>(data);
      wait->timed_out_ = true;
      // The operation completes with "cancelled", which ends run().
      g_cancellable_cancel(wait->cancellable_.get());
      return G_SOURCE_REMOVE;
    }, G_SOURCE_REMOVE);
  }

  GPtr<GMainContext> context_;
  GPtr<GCancellable> cancellable_;
  GPtr<GSource> timeout_;
  bool finished_ = false;
  bool timed_out_ = false;
};

std::string timed_out(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return argv.front() + " did not finish within " + std::to_string(limit.count()) + " ms";
}

}  // namespace

Result<std::string> run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto [process, left] =
      start_bounded(argv,
                    static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                  G_SUBPROCESS_FLAGS_STDERR_PIPE),
                    limit);
  if (!process) return fail(process.error());

  // Writing no bytes and closing the pipe gives the tool end of input at once.
  // Both output pipes are drained together, so a tool that writes much to
  // standard error cannot block on a full pipe.
  struct Outcome {
    explicit Outcome(std::chrono::milliseconds bound) : wait(bound) {}
    BoundedWait wait;
    gboolean ok = FALSE;
    GPtr<GBytes> out;
  } outcome(left);
  auto empty_input = adopt(g_bytes_new(nullptr, 0));
  g_subprocess_communicate_async(
      process->get(), empty_input.get(), outcome.wait.cancellable(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        detail::guard_c_entry("the tool output reader", [&] {
          auto* done = static_cast<Outcome*>(data);
          GPtr<GBytes> err;
          done->ok = g_subprocess_communicate_finish(G_SUBPROCESS(source), result, done->out.out(), err.out(), nullptr);
          done->wait.finish();
        });
      },
      &outcome);
  if (!outcome.wait.run()) {
    g_subprocess_force_exit(process->get());
    return fail(timed_out(argv, limit));
  }
  // Reading the pipes failed after the tool started, which is not a failure
  // to run it: it yields no output. GLib still reaps the tool once it exits.
  if (!outcome.ok || !outcome.out) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(outcome.out.get(), &size));
  return std::string(data ? data : "", size);
}

Status run_inherited(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto [process, left] = start_bounded(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_INHERIT), limit);
  if (!process) return fail(process.error());
  BoundedWait wait(left);
  g_subprocess_wait_async(
      process->get(), wait.cancellable(),
      [](GObject*, GAsyncResult*, gpointer data) {
        detail::guard_c_entry("the tool waiter", [&] { static_cast<BoundedWait*>(data)->finish(); });
      },
      &wait);
  if (!wait.run()) {
    g_subprocess_force_exit(process->get());
    return fail(timed_out(argv, limit));
  }
  return {};
}

}  // namespace fw
