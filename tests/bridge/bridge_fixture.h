#pragma once
// Runs the real application (window, web view, bridge) in this process and
// calls the bridge from pages the way page script does: through the DOM events
// its isolated world listens for.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "eventually.h"
#include "framework/application.h"
#include "framework/bridge.h"

namespace bridge_test {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;

// Every bridge call the native side saw, with its verdict.
struct CallLog {
  std::mutex mutex;
  std::vector<fw::BridgeCall> calls;

  std::vector<fw::BridgeCall> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Runs the shell's configuration with its one window labelled `label`; `body`
// runs on a thread of its own with that window, and the application quits after.
// `observer`, when given, sees every call in place of the log.
inline void run_app(const std::string& label, const std::function<void(const fw::AppHandle&, const fw::Window&)>& body,
                    CallLog* log = nullptr, std::function<void(const fw::BridgeCall&)> observer = nullptr) {
  fw::Builder builder;
  std::thread worker;
  builder.setup([&](const fw::AppHandle& app) {
    worker = std::thread([app, &body, &label] {
      if (auto window = app.window(label)) {
        body(app, *window);
      } else {
        ADD_FAILURE() << "no window " << label;
      }
      app.request_exit();
    });
  });
  fw::Context context = plimsar::make_context();
  context.config.windows.at(0).label = label;
  if (log) {
    context.bridge_observer = [log](const fw::BridgeCall& call) {
      std::lock_guard lock(log->mutex);
      log->calls.push_back(call);
    };
  }
  if (observer) context.bridge_observer = std::move(observer);
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error().one_line();
  app->run([](const fw::AppHandle&, fw::RunEvent) {});
  if (worker.joinable()) worker.join();
}

inline std::string eval(const fw::Window& window, const std::string& script) {
  auto value = window.eval_with_result(script).get();
  return value ? *value : "error: " + value.error().one_line();
}

// Waits until the window has committed to `url` and the document is complete.
inline void wait_for_page(const fw::Window& window, const std::string& url) {
  const bool loaded = test_support::eventually([&] {
    return window.url().get() == url && eval(window, "document.readyState") == "\"complete\"";
  }, 20s);
  ASSERT_TRUE(loaded) << "the window did not load " << url << " (it shows " << window.url().get() << ")";
}

inline const char* kLocalPage = "plimsar://localhost/index.html";

// Defines `call(operation, args)` in page script: a promise of the bridge's
// answer, {ok: value} or {error: {kind, message}}, or {timeout: true}.
inline const char* kCallHelper = R"JS(
const call = (operation, args) => new Promise((resolve) => {
  const id = String(Math.random());
  const timer = setTimeout(() => resolve({ timeout: true }), 5000);
  const on = (event) => {
    const answer = JSON.parse(event.detail);
    if (answer.id !== id) return;
    removeEventListener('plimsar:reply', on);
    clearTimeout(timer);
    delete answer.id;
    resolve(answer);
  };
  addEventListener('plimsar:reply', on);
  dispatchEvent(new CustomEvent('plimsar:invoke', { detail: JSON.stringify({ id, operation, args }) }));
});
)JS";

// Calls `operation` from the page the window shows and returns the answer.
inline json call(const fw::Window& window, const std::string& operation, const json& args = json::object()) {
  const std::string body = std::string(kCallHelper) + "return JSON.stringify(await call(" + json(operation).dump() +
                           ", " + args.dump() + "));";
  auto result = window.call_async(body).get();
  if (!result) return {{"script_error", result.error().one_line()}};
  return json::parse(json::parse(*result).get<std::string>());
}

inline bool is_refusal(const json& answer) {
  return answer.contains("error") && answer["error"]["kind"] == "refused" &&
         answer["error"]["message"] == fw::kBridgeRefused;
}

}  // namespace bridge_test
