#pragma once
// The one way C code (GLib, GTK and WebKit callbacks) enters ours. An
// exception unwinding into the toolkit's frames cannot be caught there and ends
// the process on the spot, before the application has stopped what it started;
// each entry therefore catches everything, says so on standard error and hands
// the toolkit a harmless result.

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace fw::detail {

// What the exception being handled says about itself. Only inside a catch block.
inline std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// One line on standard error naming `callback` and the exception being
// handled; allocates nothing. Only inside a catch block.
inline void report_c_entry_failure(const char* callback) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception in %s: %s\n", callback, e.what());
  } catch (...) {
    std::fprintf(stderr, "exception in %s: unknown exception\n", callback);
  }
}

// Runs `body` for the C callback named `callback`; when it throws, prints one
// line naming the callback and the exception and returns `fallback` instead.
template <class Body, class Result = std::invoke_result_t<Body&>>
  requires(!std::is_void_v<Result>)
Result guard_c_entry(const char* callback, Body&& body, Result fallback) noexcept {
  try {
    return body();
  } catch (...) {
    report_c_entry_failure(callback);
    return fallback;
  }
}

// The same for a callback that returns nothing.
template <class Body>
  requires std::is_void_v<std::invoke_result_t<Body&>>
void guard_c_entry(const char* callback, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    report_c_entry_failure(callback);
  }
}

}  // namespace fw::detail
