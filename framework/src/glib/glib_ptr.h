#pragma once
// One ownership idiom for everything the framework gets from GLib, GTK and
// WebKit: GPtr<T> holds one reference (or, for plain allocations, the memory)
// and gives it back when it goes, on every path out, exceptions included.

#include <glib-object.h>

#include <string>
#include <string_view>
#include <utility>

namespace fw::detail {

// How one reference of a T is given back. GObjects by default; every other
// type's rule is here and nowhere else: a rule written beside its one user
// would leave any other file holding the same type with g_object_unref, and
// no compiler reports the difference.
template <class T>
struct GRelease {
  static void release(T* object) noexcept { g_object_unref(object); }
};
template <>
struct GRelease<GError> {
  static void release(GError* error) noexcept { g_error_free(error); }
};
template <>
struct GRelease<GBytes> {
  static void release(GBytes* bytes) noexcept { g_bytes_unref(bytes); }
};
template <>
struct GRelease<GUri> {
  static void release(GUri* uri) noexcept { g_uri_unref(uri); }
};
template <>
struct GRelease<GMainContext> {
  static void release(GMainContext* context) noexcept { g_main_context_unref(context); }
};
// A source held is one attached for its holder alone: it is taken off its
// context as it goes, so its callback never outlives what it points at.
template <>
struct GRelease<GSource> {
  static void release(GSource* source) noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
// A string GLib allocated (g_free).
template <>
struct GRelease<char> {
  static void release(char* text) noexcept { g_free(text); }
};
// A NULL-terminated string vector GLib allocated (g_strfreev).
template <>
struct GRelease<char*> {
  static void release(char** strings) noexcept { g_strfreev(strings); }
};

// WebKit's boxed types and cairo's surfaces. Declared here so that every file
// holding one sees the same rule; defined in gtk/webkit_release.cc, the only
// place that includes WebKit for them, which keeps WebKit out of this header's
// other users.
}  // namespace fw::detail
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitSecurityOrigin WebKitSecurityOrigin;
typedef struct _cairo_surface cairo_surface_t;
namespace fw::detail {
template <>
struct GRelease<WebKitScriptMessageReply> {
  static void release(WebKitScriptMessageReply* reply) noexcept;  // webkit_script_message_reply_unref
};
template <>
struct GRelease<WebKitUserScript> {
  static void release(WebKitUserScript* script) noexcept;  // webkit_user_script_unref
};
template <>
struct GRelease<WebKitSecurityOrigin> {
  static void release(WebKitSecurityOrigin* origin) noexcept;  // webkit_security_origin_unref
};
template <>
struct GRelease<cairo_surface_t> {
  static void release(cairo_surface_t* surface) noexcept;  // cairo_surface_destroy
};

// Owns one reference. Move-only; empty after a move.
template <class T>
class GPtr {
 public:
  GPtr() = default;
  // Takes over a reference the caller owns (a `_new` or transfer-full result).
  explicit GPtr(T* owned) noexcept : raw_(owned) {}
  GPtr(GPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  GPtr& operator=(GPtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, nullptr));
    return *this;
  }
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  ~GPtr() { reset(); }

  T* get() const noexcept { return raw_; }
  T* operator->() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return raw_ != nullptr; }

  // Hands the reference over to a callee that takes ownership.
  [[nodiscard]] T* release() noexcept { return std::exchange(raw_, nullptr); }

  // For a `T**` out parameter (`GError** error`, `GBytes** stdout_buf`):
  // drops what is held and lets the callee fill it in.
  T** out() noexcept {
    reset();
    return &raw_;
  }

  void reset(T* owned = nullptr) noexcept {
    if (raw_) GRelease<T>::release(raw_);
    raw_ = owned;
  }

 private:
  T* raw_ = nullptr;
};

// Takes over a reference the caller owns: `auto css = adopt(gtk_css_provider_new());`
template <class T>
GPtr<T> adopt(T* owned) noexcept {
  return GPtr<T>(owned);
}

// Adds a reference of its own to a GObject someone else owns.
template <class T>
GPtr<T> ref(T* object) noexcept {
  return GPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

using GErrorPtr = GPtr<GError>;

// The message of a failed call, or `unset` when the call set no error.
inline std::string error_text(const GError* error, std::string_view unset) {
  return error ? std::string(error->message) : std::string(unset);
}

}  // namespace fw::detail
