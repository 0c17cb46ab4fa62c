#include "config.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(PLIMSAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Config, TheShellsPagesAreEmbeddedCompressedAndServedUnchanged) {
  const auto& pages = plimsar::embedded_pages.pages();
  const struct {
    const char* key;
    const char* file;
  } expected[] = {{"/index.html", "loading/index.html"}};
  ASSERT_EQ(pages.size(), std::size(expected));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(pages[i].key, expected[i].key);
    const std::string original = read_source_file(expected[i].file);
    EXPECT_LT(pages[i].brotli.size(), original.size());
    auto page = plimsar::embedded_pages.load(expected[i].key);
    EXPECT_TRUE(page && *page);
    if (page && *page) {
      EXPECT_EQ(**page, original);
    }
  }
  EXPECT_FALSE(plimsar::embedded_pages.load("/other.html"));
}

TEST(Config, WindowIconsAreTheIconFilesAsRawRgbaInEverySize) {
  const struct {
    const fw::RgbaImage& icon;
    const char* file;
    int side;
  } cases[] = {{plimsar::window_icon, "32x32.png", 32},
               {plimsar::window_icon_128, "128x128.png", 128},
               {plimsar::window_icon_256, "128x128@2x.png", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.icon.width, c.side);
    EXPECT_EQ(c.icon.height, c.side);
    if (c.icon.width != c.side || c.icon.height != c.side) continue;
    GError* error = nullptr;
    GdkPixbuf* png =
        gdk_pixbuf_new_from_file((std::string(PLIMSAR_SOURCE_DIR) + "/shell/icons/" + c.file).c_str(), &error);
    if (!png) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      continue;
    }
    EXPECT_EQ(gdk_pixbuf_get_n_channels(png), 4);
    if (gdk_pixbuf_get_n_channels(png) == 4) {
      const guchar* pixels = gdk_pixbuf_read_pixels(png);
      const int stride = gdk_pixbuf_get_rowstride(png);
      const auto row = static_cast<std::size_t>(c.side) * 4;
      int first_differing = -1;
      for (int y = 0; y < c.side && first_differing < 0; ++y) {
        if (std::memcmp(pixels + y * stride, c.icon.rgba + static_cast<std::size_t>(y) * row, row) != 0) {
          first_differing = y;
        }
      }
      EXPECT_EQ(first_differing, -1) << "the first pixel row that differs";
    }
    g_object_unref(png);
  }
  EXPECT_EQ(plimsar::make_context().window_icons.size(), 3u);
}

TEST(Config, IconFilesAreListedAndPresent) {
  const auto config = plimsar::make_context().config;
  ASSERT_FALSE(config.icon_files.empty());
  for (const auto& file : config.icon_files) {
    EXPECT_FALSE(read_source_file("shell/" + file).empty()) << file;
  }
}

}  // namespace
