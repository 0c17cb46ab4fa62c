#pragma once
// Looks at real X11 windows from outside, as a window manager or a user would:
// find a window by title, read its size hints, grab its pixels, ask it to close.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names a type with a macro; it would rename every later `Status`
// (the framework's among them) in the files that include this one. Its own
// headers, included above, have used it already.
#undef Status

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace x11_probe {

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Hints {
  int min_width = 0, min_height = 0;
  bool has_max = false;
};

class Display {
 public:
  Display();  // the display named by $DISPLAY
  explicit Display(const std::string& name);  // ":3", say
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  explicit operator bool() const { return display_ != nullptr; }

  // The first mapped window whose title is `title` and, when `pid` is not 0,
  // that belongs to that process (tests share one display), waiting for it.
  std::optional<Window> find(const std::string& title, std::chrono::milliseconds timeout, long pid = 0) const;
  std::pair<int, int> size(Window window) const;
  std::pair<int, int> position(Window window) const;
  std::optional<Hints> hints(Window window) const;
  // Pixels of the window, row by row; empty when it cannot be read.
  std::vector<Rgb> pixels(Window window, int& width, int& height) const;
  Rgb pixel(Window window, int x, int y) const;
  // WM_CLASS: the instance name and the class name.
  std::pair<std::string, std::string> wm_class(Window window) const;
  // The sizes of the icons in _NET_WM_ICON, as (width, height).
  std::vector<std::pair<int, int>> icon_sizes(Window window) const;
  // True when toplevel window `upper` is stacked above toplevel `lower`.
  bool stacked_above(Window upper, Window lower) const;
  // Sends WM_DELETE_WINDOW, as the close button of a window manager does.
  void request_close(Window window) const;
  ::Display* raw() const { return display_; }

 private:
  ::Display* display_;
};

}  // namespace x11_probe
