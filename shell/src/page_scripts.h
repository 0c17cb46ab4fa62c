#pragma once
// The two scripts the shell runs in the loading page.

#include <string>
#include <string_view>

#include "framework/error.h"
#include "framework/window.h"

namespace plimsar {

// window.location.replace("<url>");
std::string navigation_script(std::string_view url);
// Writes the headline, a blank line and `message` into the status line, as text.
std::string startup_error_script(std::string_view message);

// Hand the script to the window and return without waiting for it to run.
fw::Status navigate_main_window(const fw::Window& window, std::string_view url);
fw::Status render_startup_error(const fw::Window& window, std::string_view message);

}  // namespace plimsar
