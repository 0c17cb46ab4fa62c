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
  return "const el = document.getElementById('status'); if (el) { el.textContent = " + string_literal(shown) + "; }";
}

std::string stop_spinner_script() {
  // A turning spinner under a failure would say "still working". A block of
  // its own, so that its names never meet those of the failure script.
  return "{ const spinner = document.querySelector('.spinner'); if (spinner) { spinner.style.animation = 'none'; "
         "spinner.setAttribute('aria-hidden', 'true'); } }";
}

}  // namespace plimsar
