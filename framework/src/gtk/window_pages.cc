// What the application changes in a window's page from outside it: where it
// goes, what it shows in place of a page, which ports it keeps away from.

#include <gtk/gtk.h>

#include <string>

#include "app_core.h"

namespace fw {

Status Window::load(std::string url) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_, url = std::move(url)] {
    if (core->view) webkit_web_view_load_uri(core->view, url.c_str());
  });
  return {};
}

Status Window::set_background(std::string colour) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  GdkRGBA parsed;
  if (!gdk_rgba_parse(&parsed, colour.c_str())) return fail("not a colour: " + colour);
  detail::run_on_main([core = core_, parsed] {
    if (core->view) webkit_web_view_set_background_color(core->view, &parsed);
  });
  return {};
}

Status Window::show_in_place_of(std::string failed_uri, std::string html) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_, failed_uri = std::move(failed_uri), html = std::move(html)] {
    if (!core->view) return;
    core->own_page_pending = true;
    webkit_web_view_load_alternate_html(core->view, html.c_str(), failed_uri.c_str(), nullptr);
  });
  return {};
}

Status Window::show_with_action(std::string page_uri, std::string html, std::string action_uri,
                                std::function<void()> action) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_, page = std::move(page_uri), html = std::move(html),
                       target = std::move(action_uri), action = std::move(action)]() mutable {
    if (!core->view) return;
    core->own_page_pending = true;
    core->page_action =
        detail::WindowCore::PageAction{.page = page, .target = std::move(target), .run = std::move(action)};
    // Its own address as its base too: the document is at that address, not an
    // empty one that any page could open.
    webkit_web_view_load_alternate_html(core->view, html.c_str(), page.c_str(), page.c_str());
  });
  return {};
}

Status Window::admit_local_port(uint16_t port) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_, port] { std::erase(core->refused_ports, port); });
  return {};
}

Status Window::refuse_local_port(uint16_t port) const {
  if (!core_->open) return fail("window " + core_->label + " is closed");
  detail::run_on_main([core = core_, port] { core->refused_ports.push_back(port); });
  return {};
}

}  // namespace fw
