// How WebKit's boxed types and cairo's surfaces are given back, as declared in glib/glib_ptr.h.

#include <webkit2/webkit2.h>

#include "glib/glib_ptr.h"

namespace fw::detail {

void GRelease<WebKitScriptMessageReply>::release(WebKitScriptMessageReply* reply) noexcept {
  webkit_script_message_reply_unref(reply);
}

void GRelease<WebKitUserScript>::release(WebKitUserScript* script) noexcept { webkit_user_script_unref(script); }

void GRelease<WebKitSecurityOrigin>::release(WebKitSecurityOrigin* origin) noexcept {
  webkit_security_origin_unref(origin);
}

void GRelease<cairo_surface_t>::release(cairo_surface_t* surface) noexcept { cairo_surface_destroy(surface); }

}  // namespace fw::detail
