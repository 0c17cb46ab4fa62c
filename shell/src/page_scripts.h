#pragma once
// The scripts the shell runs in the loading page.

#include <string>
#include <string_view>

#include "framework/error.h"
#include "framework/window.h"

namespace plimsar {

// window.location.replace("<url>");
std::string navigation_script(std::string_view url);
// Writes the headline, a blank line and `message` into the status line, as text.
std::string startup_error_script(std::string_view message);
// Stops the spinner and keeps it hidden from assistive technology.
std::string stop_spinner_script();

// Hand the script to the window and return without waiting for it to run.
fw::Status navigate_main_window(const fw::Window& window, std::string_view url);
fw::Status render_startup_error(const fw::Window& window, std::string_view message);
// A failed start as the loading page shows it: render_startup_error, then the
// spinner stopped. The page announces the text (its status is a live region);
// a reload of it starts the service again.
fw::Status show_startup_failure(const fw::Window& window, std::string_view message);

}  // namespace plimsar
