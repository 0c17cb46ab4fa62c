// Runs the shell's own wiring (the same code as the plimsar executable) and
// reports to standard output what the window shows, so end-to-end tests can
// read back the page. Placed beside a sidecar of the test's choosing.
//
//   shell_harness [--report] [--quit-after-report] [--health-ms OVERALL PAUSE REQUEST]
//                 [--watch EXPRESSION] [--eval-from FILE]
//
// Lines written: "event: ready|exit-requested|exit", and with --report
// "page-url: <address>", "page-status: <status text as JSON>" once the window
// has left the loading state, and "page-text: <body text as JSON>"; with
// --watch, "watch: <value as JSON>" each time the expression's value in the
// window changes; "bridge: <operation> admitted|refused" for every call a
// page makes through the bridge; with --eval-from, each time FILE appears, its
// contents are run as script in the window, the file is removed and
// "evaluated: <value as JSON>" is written.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "eventually.h"
#include "framework/bridge.h"
#include "shell.h"
#include "texts.h"

namespace {

using namespace std::chrono_literals;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string eval(const fw::Window& window, const std::string& script) {
  auto value = window.eval_with_result(script).get();
  return value ? *value : "error: " + value.error().one_line();
}

// Waits until the window shows the service or a failure text, then reports.
void report(fw::AppHandle app, bool quit_after) {
  auto window = app.window(plimsar::text::kMainWindowLabel);
  std::string status, url;
  const bool shown = window && test_support::eventually(
                                   [&] {
                                     const std::string ready = eval(*window, "document.readyState");
                                     status = eval(*window,
                                                   "(document.getElementById('status') || {}).textContent || null");
                                     url = window->url().get();  // after the scripts: they wait for the first page
                                     const bool on_service = url.starts_with("http://");
                                     const bool failed = status.find("启动 Kestovar 失败") != std::string::npos;
                                     return (on_service && ready == "\"complete\"") || failed;
                                   },
                                   90s, 50ms);
  if (!shown) {
    say("page-url: (none before the deadline)");
    return;
  }
  say("page-url: " + url);
  say("page-status: " + status);
  say("page-text: " + eval(*window, "document.body ? document.body.innerText : null"));
  if (quit_after) app.request_exit();
}

// Evaluates `expression` in the window every 50 ms until the application ends.
void watch(fw::AppHandle app, std::string expression) {
  std::string last;
  for (;;) {
    auto window = app.window(plimsar::text::kMainWindowLabel);
    if (!window) return;
    const std::string value = eval(*window, expression);
    if (value != last) say("watch: " + value);
    last = value;
    std::this_thread::sleep_for(50ms);
  }
}

// Runs the script in `file` each time the file appears, until the application ends.
void eval_from(fw::AppHandle app, std::filesystem::path file) {
  for (;;) {
    auto window = app.window(plimsar::text::kMainWindowLabel);
    if (!window) return;
    std::ifstream in(file);
    if (in) {
      const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove(file);
      say("evaluated: " + eval(*window, script));
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  plimsar::ShellOptions options;
  bool report_page = false, quit_after = false;
  std::string watched, eval_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report") report_page = true;
    else if (arg == "--quit-after-report") quit_after = true;
    else if (arg == "--watch" && i + 1 < argc) watched = argv[++i];
    else if (arg == "--eval-from" && i + 1 < argc) eval_file = argv[++i];
    else if (arg == "--health-ms" && i + 3 < argc) {
      options.health.overall = std::chrono::milliseconds(std::atoi(argv[++i]));
      options.health.pause = std::chrono::milliseconds(std::atoi(argv[++i]));
      options.health.request = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "shell_harness: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  options.observe = [report_page, quit_after, watched, eval_file](const fw::AppHandle& app, fw::RunEvent event) {
    switch (event) {
      case fw::RunEvent::Ready:
        say("event: ready");
        if (report_page) std::thread(report, app, quit_after).detach();
        if (!watched.empty()) std::thread(watch, app, watched).detach();
        if (!eval_file.empty()) std::thread(eval_from, app, eval_file).detach();
        break;
      case fw::RunEvent::ExitRequested: say("event: exit-requested"); break;
      case fw::RunEvent::Exit: say("event: exit"); break;
    }
  };
  options.bridge_calls = [](const fw::BridgeCall& call) {
    say("bridge: " + call.operation + (call.admitted ? " admitted" : " refused"));
  };
  const int status = plimsar::run_shell(std::move(options));
  std::fflush(nullptr);
  std::_Exit(status);
}
