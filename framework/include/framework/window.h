#pragma once
// A window with its web view. Handles are cheap to copy and usable from any
// thread; toolkit work is handed to the loop's thread.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "framework/error.h"

namespace fw {

namespace detail {
struct WindowCore;
}

struct LogicalSize {
  double width = 0, height = 0;
};

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}

  const std::string& label() const;

  // Hands `script` to the web view and returns at once, without waiting for it
  // to run. Fails when the window is already closed.
  Status eval(std::string script) const;

  // Runs `script` and delivers its completion value as JSON. Never wait on the
  // result from the loop's thread: the loop delivers it.
  std::future<Result<std::string>> eval_with_result(std::string script) const;

  // Runs `body` as the body of an async function in the page and delivers the
  // value its promise settles to, as JSON. Never wait on the result from the
  // loop's thread.
  std::future<Result<std::string>> call_async(std::string body) const;

  // Loads `url` into the web view, as the application does, not as the page.
  Status load(std::string url) const;

  // What the web view shows where a page paints no background of its own, as
  // a CSS colour ("#ffffff").
  Status set_background(std::string colour) const;

  // Shows `html` in place of `failed_uri`, an address that failed to load;
  // going back leaves it. It should carry no script: it is nobody's page.
  Status show_in_place_of(std::string failed_uri, std::string html) const;

  // Shows `html` as the page at `page_uri`, an address of the application's
  // scheme that serves nothing (not its embedded set's host, so the bridge
  // admits nothing there). While that page is shown, its main frame going to
  // exactly `action_uri` (a link or form of the page followed) loads nothing
  // and runs `action` on the loop's thread, once; a reload keeps the page as
  // it is. Choose an `action_uri` no one else can know (a random part):
  // nothing tells who started a navigation.
  Status show_with_action(std::string page_uri, std::string html, std::string action_uri,
                          std::function<void()> action) const;

  // Lifts refuse_local_port for `port`: a service of the application's own
  // answers there again.
  Status admit_local_port(uint16_t port) const;

  // From now on the window goes to no address of this machine's `port`
  // (localhost or a loopback address, http or https): navigations there, in
  // any frame, going back and reloading among them, are refused. For a port
  // whose service has ended, since any program may listen there next.
  Status refuse_local_port(uint16_t port) const;

  // From now on a click on a link (target "_blank") to `url`'s origin, or a
  // window.open to it right after a click, opens the page in a window of the
  // application's own, closed by the page or the user and with the
  // application. Nothing else opens a window; a window.open that no click
  // led to is refused, as by a browser's pop-up blocker.
  Status open_windows_for(std::string url) const;

  // The address of the page the web view last committed to.
  std::future<std::string> url() const;

  std::future<LogicalSize> inner_size() const;
  std::future<std::string> title() const;

  // Closes the window the way the user does, through the close request.
  void close() const;

 private:
  std::shared_ptr<detail::WindowCore> core_;
};

}  // namespace fw
