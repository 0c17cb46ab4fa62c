#include "page_scripts.h"

#include <nlohmann/json.hpp>

#include "texts.h"

namespace plimsar {
namespace {

// A JSON string literal is a valid script string literal. Bytes that are not
// UTF-8 (from an operating-system message, say) become U+FFFD instead of
// failing, so a failure text always reaches the page.
std::string string_literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string navigation_script(std::string_view url) {
  return "window.location.replace(" + string_literal(url) + ");";
}

std::string startup_error_script(std::string_view message) {
  const std::string shown = std::string(text::kStartupFailedHeadline) + "\n\n" + std::string(message);
  // A block of its own: a second failure shown in the same page would
  // otherwise declare `el` again, which is an error, and show nothing.
  return "{ const el = document.getElementById('status'); if (el) { el.textContent = " + string_literal(shown) +
         "; } }";
}

fw::Status navigate_main_window(const fw::Window& window, std::string_view url) {
  // The service opens its own pages (a document, a view of a file) in new
  // windows; they stay on its origin.
  if (auto allowed = window.open_windows_for(std::string(url)); !allowed) return allowed;
  return window.eval(navigation_script(url));
}

fw::Status render_startup_error(const fw::Window& window, std::string_view message) {
  return window.eval(startup_error_script(message));
}

}  // namespace plimsar
