#pragma once
// What the shell puts into a window: its scripts and pages, handed to the
// window to run or show. The texts themselves are made elsewhere, free of any
// window, so that they can be checked without one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/application.h"
#include "framework/error.h"
#include "framework/event_stream.h"
#include "framework/window.h"

namespace plimsar {

// Hand the script to the window and return without waiting for it to run.
fw::Status navigate_main_window(const fw::Window& window, std::string_view url);
fw::Status render_startup_error(const fw::Window& window, std::string_view message);
// A failed start as the loading page shows it: render_startup_error, then the
// spinner stopped. The page announces the text (its status is a live region);
// a reload of it starts the service again.
fw::Status show_startup_failure(const fw::Window& window, std::string_view message);

// While the loading page is shown, the failure ends the startup like any other
// startup failure; once the service is shown, the failed page is replaced by
// a page of our own. `service_url` is the service's address, once known.
void show_load_failure(const fw::Window& window, const fw::LoadFailure& failure,
                       const std::optional<std::string>& service_url);

// Puts the page up in `window`; its button runs `restart` on the loop's
// thread, once.
fw::Status show_service_stopped(const fw::Window& window, const fw::Terminated& end, std::function<void()> restart);

}  // namespace plimsar
