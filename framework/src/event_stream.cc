#include "event_stream.h"

#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fw {

std::size_t detail::event_bytes(const CommandEvent& event) {
  if (const auto* line = std::get_if<StdoutLine>(&event)) return line->bytes.size();
  if (const auto* line = std::get_if<StderrLine>(&event)) return line->bytes.size();
  return 0;
}

void detail::EventQueue::deliver(std::optional<CommandEvent> event, bool last) {
  std::unique_lock lock(mutex);
  const std::size_t bytes = event ? event_bytes(*event) : 0;
  if (!last) room.wait(lock, [&] { return abandoned || ended || queued_bytes + bytes <= kCapacityBytes || events.empty(); });
  if (abandoned || ended) return;
  queued_bytes += bytes;
  if (event) events.push_back(std::move(*event));
  ended = last;
  // Posted with the lock held (a post never runs the handler in place): the
  // resumed next() takes this lock before it returns, so nothing its caller
  // does next, down to destroying the runtime, overlaps our use of the
  // runtime's executor.
  if (wake) std::exchange(wake, nullptr)();
}

namespace {

// Completes once the queue holds an event or has ended. The handler is posted
// to its own executor, never run on the producer's thread.
auto async_wait_ready(std::shared_ptr<detail::EventQueue> queue) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [queue = std::move(queue)](auto handler) {
        auto resume = [handler = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        };
        std::unique_lock lock(queue->mutex);
        if (queue->events.empty() && !queue->ended) {
          queue->wake = std::move(resume);
          return;
        }
        lock.unlock();
        resume();
      },
      asio::use_awaitable);
}

}  // namespace

EventStream::EventStream(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
EventStream::EventStream(EventStream&& other) noexcept = default;

EventStream& EventStream::operator=(EventStream&& other) noexcept {
  if (this != &other) {
    EventStream dropped(std::move(*this));
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventStream::~EventStream() {
  if (!queue_) return;
  // Destroyed outside the lock: they may run arbitrary destructors.
  std::deque<CommandEvent> undelivered;
  std::move_only_function<void()> waiter;
  std::lock_guard lock(queue_->mutex);
  queue_->abandoned = true;
  undelivered.swap(queue_->events);
  queue_->queued_bytes = 0;
  waiter = std::exchange(queue_->wake, nullptr);
  queue_->room.notify_all();
}

Task<std::optional<CommandEvent>> EventStream::next() {
  const auto queue = queue_;
  if (!queue) co_return std::nullopt;
  for (;;) {
    std::optional<CommandEvent> event;
    bool ended = false;
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->events.empty()) {
        event = std::move(queue->events.front());
        queue->events.pop_front();
        queue->queued_bytes -= detail::event_bytes(*event);
        queue->room.notify_all();
      }
      ended = queue->ended;
    }
    if (event || ended) co_return event;
    co_await async_wait_ready(queue);
  }
}

}  // namespace fw
