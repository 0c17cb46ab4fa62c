#pragma once
// The scripts the shell runs in the loading page.

#include <string>
#include <string_view>

namespace plimsar {

// window.location.replace("<url>");
std::string navigation_script(std::string_view url);
// Writes the headline, a blank line and `message` into the status line, as text.
std::string startup_error_script(std::string_view message);
// Stops the spinner and keeps it hidden from assistive technology.
std::string stop_spinner_script();

}  // namespace plimsar
