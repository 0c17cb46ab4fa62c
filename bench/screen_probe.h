#pragma once
// Watches a program's window from outside through X11 pixels, to tell when a
// page has painted. Benchmark code only.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "bench_support.h"
#include "x11_probe.h"

namespace bench {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A window may vanish or not be viewable yet while we grab it; those errors
// are expected here and must not end the benchmark (Xlib's default does).
inline void ignore_x_errors() {
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
}

// True when any pixel of `area` (clipped to the window) passes `wanted`.
// Reads the image memory directly: XGetPixel per pixel costs far more than the
// grab, and the grab is what sets how finely we see the first frame.
template <class Wanted>
bool area_shows(::Display* display, Window window, Rect area, Wanted wanted) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  area.width = std::min(area.width, attributes.width - area.x);
  area.height = std::min(area.height, attributes.height - area.y);
  if (area.width <= 0 || area.height <= 0) return false;
  XImage* image = XGetImage(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return false;
  bool found = false;
  const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff && image->byte_order == LSBFirst;
  for (int y = 0; y < image->height && !found; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(image->data + static_cast<long>(y) * image->bytes_per_line);
    for (int x = 0; x < image->width && !found; ++x) {
      x11_probe::Rgb rgb;
      if (direct) {
        rgb = {row[x * 4 + 2], row[x * 4 + 1], row[x * 4]};
      } else {
        const unsigned long v = XGetPixel(image, x, y);
        rgb = {static_cast<unsigned char>((v & image->red_mask) >> 16),
               static_cast<unsigned char>((v & image->green_mask) >> 8),
               static_cast<unsigned char>(v & image->blue_mask)};
      }
      found = wanted(rgb);
    }
  }
  XDestroyImage(image);
  return found;
}

inline bool near(x11_probe::Rgb a, x11_probe::Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Light text on the dark pages (#e2e8f0 and #cbd5e1 at the glyphs' cores).
// Their blue tint tells them from the blank white frame WebKit may show before
// a page's content and from the toolkit's grey, which are not content.
inline bool light(x11_probe::Rgb c) { return c.r >= 0xb0 && c.g >= 0xb0 && c.b >= 0xb0 && c.b >= c.r + 8; }

// The loading page's content: its spinner arc (#38bdf8) or its light text.
// The window's own background before the page paints is the page's dark
// #0f172a, so only content tells that the page has painted.
inline bool loading_page_content(x11_probe::Rgb c) { return near(c, {0x38, 0xbd, 0xf8}, 24) || light(c); }

// Where the loading page draws: its panel sits in the middle of the window.
inline Rect middle_of(std::pair<int, int> size) {
  const int width = std::min(size.first, 640), height = std::min(size.second, 400);
  return {(size.first - width) / 2, (size.second - height) / 2, width, height};
}

// Where the service's page starts its heading: the top left corner, which the
// loading page leaves empty.
inline Rect top_left() { return {0, 0, 320, 160}; }

// The window titled `title` that belongs to `pid`, polled every 2 ms.
inline std::optional<Window> wait_for_window(const x11_probe::Display& display, const std::string& title, pid_t pid,
                                             int64_t deadline_ns) {
  std::optional<Window> found;
  test_support::eventually(
      [&] { return (found = display.find(title, std::chrono::milliseconds(0), pid)) || !alive(pid); },
      until(deadline_ns), 2ms);
  return found;
}

// The stamp of the first grab of `area` that shows what `wanted` looks for,
// taken as the grab was sent; polled every `interval`.
template <class Wanted>
std::optional<int64_t> wait_for_pixels(const x11_probe::Display& display, Window window, Rect area, Wanted wanted,
                                       pid_t pid, int64_t deadline_ns, std::chrono::milliseconds interval = 2ms) {
  std::optional<int64_t> seen;
  test_support::eventually(
      [&] {
        const int64_t sent = now_ns();
        if (area_shows(display.raw(), window, area, wanted)) seen = sent;
        return seen || !alive(pid);
      },
      until(deadline_ns), interval);
  return seen;
}

}  // namespace bench
