// Saves a PNG of the window with the given title:  screenshot OUT.png TITLE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <vector>

#include "x11_probe.h"

// Exits 2 on bad usage and 1 when the display, the window or the save fails; the window gets up to
// 10 s to appear.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screenshot OUT.png TITLE\n");
    return 2;
  }
  x11_probe::Display display;
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the display\n");
    return 1;
  }
  auto window = display.find(argv[2], std::chrono::seconds(10));
  if (!window) {
    std::fprintf(stderr, "screenshot: no window titled %s\n", argv[2]);
    return 1;
  }
  int width = 0, height = 0;
  auto pixels = display.pixels(*window, width, height);
  std::vector<unsigned char> rgb;
  for (const auto& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
  // No destroy function is passed, so the pixbuf borrows rgb, which outlives it until the unref;
  // rows are width × 3 bytes, 8 bits per channel, no alpha.
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(image, argv[1], "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "screenshot: %s\n", error->message);
    return 1;
  }
  return 0;
}
