#pragma once
// Waits until a freshly started Kestovar service answers its health endpoint.

#include <chrono>
#include <cstdint>

#include <functional>
#include <memory>

#include "framework/error.h"
#include "kestovar_sidecar/service_end.h"
#include "framework/task.h"

namespace plimsar {

struct HealthcheckLimits {
  // Covers connecting, sending the request and reading the response head.
  std::chrono::steady_clock::duration request;
  // Between a failed attempt and the next one.
  std::chrono::steady_clock::duration pause;
  // No attempt starts once more than this has passed since the first one began.
  std::chrono::steady_clock::duration overall;
};

inline constexpr HealthcheckLimits kHealthcheckLimits{
    .request = std::chrono::seconds(2),
    .pause = std::chrono::milliseconds(500),
    .overall = std::chrono::seconds(30),
};

// Polls http://127.0.0.1:<port>/api/healthz until it answers 2xx. Fails with
// "Kestovar sidecar 启动超时：<health URL>" once the overall limit has passed.
// The request and the pause suspend the coroutine; the thread is never blocked.
fw::Task<fw::Status> wait_for_healthcheck(uint16_t port);

// Asked before each request goes to the port; a failure ends the check with
// that failure, and nothing is sent.
using ListenerCheck = std::function<fw::Status()>;

// The same with other limits, so that tests need not wait half a minute; and,
// when `end` is given, ending as soon as the service has ended: it fails then
// with "Kestovar sidecar 在就绪前退出：code=… signal=…", also when something
// else answered on the port meanwhile, so no other program is taken for it.
// With `may_connect`, each attempt asks it first, before connecting and again
// before sending the request.
fw::Task<fw::Status> wait_for_healthcheck(uint16_t port, HealthcheckLimits limits,
                                          std::shared_ptr<const ServiceEnd> end = nullptr,
                                          ListenerCheck may_connect = {});

}  // namespace plimsar
