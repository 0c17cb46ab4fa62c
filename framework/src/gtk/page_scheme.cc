#include <gio/gio.h>

#include <string>

#include "app_core.h"
#include "c_entry.h"
#include "glib/glib_ptr.h"

namespace fw::detail {
namespace {

const char* mime_type_for(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// The embedded pages are local content, which the bridge admits: only script
// that came with them may run there. Scripts load from files of the set
// ('self'); inline script, event-handler attributes, eval and `javascript:`
// addresses (from a link, a navigation or anything dropped) are refused, as
// are plug-ins and a <base> that would send relative script addresses
// elsewhere. Everything else (styles, images, frames) is as without it.
constexpr char kOwnPagePolicy[] = "script-src 'self'; object-src 'none'; base-uri 'none'";

void fail_request(WebKitURISchemeRequest* request, const std::string& reason) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers one request; WebKit gets exactly one finish call, the last thing done.
void answer(WebKitURISchemeRequest* request, const EmbeddedPages* pages) {
  const auto uri = adopt(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  if (path.empty() || path == "/") path = "/index.html";

  std::optional<Result<std::string>> page;
  if (pages && host && std::string_view(host) == "localhost") page = pages->load(path);
  if (!page || !*page) {
    return fail_request(request, !page ? "no embedded page at " + path : page->error().one_line());
  }
  const std::string& body = **page;
  const auto bytes = adopt(g_bytes_new(body.data(), body.size()));
  const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type_for(path));
  // The response takes over the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kOwnPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  guard_c_entry("the page scheme handler", [&] {
    try {
      answer(request, static_cast<const EmbeddedPages*>(data));
    } catch (...) {
      // A request never finished would leave its load waiting for ever.
      fail_request(request, current_exception_text());
      throw;
    }
  });
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const EmbeddedPages* pages) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<EmbeddedPages*>(pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace fw::detail
