/*
 * Tests the remembered window size: parsing its JSON, the round trip through
 * format_remembered_size, fitting a size between a minimum and the screen, and reading it from a
 * file. The parser takes only an object with exactly width, height and maximized, holding positive
 * whole sizes below an upper bound and a boolean. The reader takes only a small regular file.
 */
#include "window_size_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using fw::detail::RememberedSize;

TEST(WindowSizeMemory, OnlyAnExactSizeObjectIsTakenAndWhatIsWrittenReadsBack) {
  const struct {
    const char* name;
    const char* json;
    std::optional<RememberedSize> expected;
  } cases[] = {
      {"written by us", R"({"height":900,"maximized":true,"width":1500})", RememberedSize{1500, 900, true}},
      {"not JSON", "garbage", std::nullopt},
      {"cut short", R"({"width":1500,"height":9)", std::nullopt},
      {"not an object", "[1500,900]", std::nullopt},
      {"a missing field", R"({"width":1500,"height":900})", std::nullopt},
      {"an extra field", R"({"width":1500,"height":900,"maximized":false,"x":1})", std::nullopt},
      {"zero", R"({"width":0,"height":900,"maximized":false})", std::nullopt},
      {"negative", R"({"width":-5,"height":900,"maximized":false})", std::nullopt},
      {"absurdly large", R"({"width":100001,"height":900,"maximized":false})", std::nullopt},
      {"beyond any integer", R"({"width":1e400,"height":900,"maximized":false})", std::nullopt},
      {"a fraction", R"({"width":1500.5,"height":900,"maximized":false})", std::nullopt},
      {"a string", R"({"width":"1500","height":900,"maximized":false})", std::nullopt},
      {"maximized not a boolean", R"({"width":1500,"height":900,"maximized":1})", std::nullopt},
  };
  // Any other shape gives nullopt rather than a partial size. Key order does not matter, as the
  // first case shows with height before width.
  for (const auto& c : cases) EXPECT_EQ(fw::detail::parse_remembered_size(c.json), c.expected) << c.name;
  const RememberedSize size{1234, 777, false};
  // Only the round trip is checked, not the exact text format writes.
  EXPECT_EQ(fw::detail::parse_remembered_size(fw::detail::format_remembered_size(size)), size);
}

TEST(WindowSizeMemory, FitsBetweenTheMinimumAndTheScreen) {
  const struct {
    RememberedSize size, expected;
  } cases[] = {
      {{1500, 900, false}, {1500, 900, false}},
      {{100, 100, true}, {960, 640, true}},     // below the minimum
      {{5000, 4000, false}, {1920, 1080, false}},  // beyond the screen
  };
  for (const auto& c : cases) {
    // Width and height are clamped each on its own and maximized passes through: 100x100 rises to
    // 960x640, and 5000x4000 falls to 1920x1080.
    EXPECT_EQ(fw::detail::fit_remembered_size(c.size, 960, 640, 1920, 1080), c.expected) << c.size.width;
  }
  // A screen smaller than the minimum: the window still fits on it.
  EXPECT_EQ(fw::detail::fit_remembered_size({1500, 900, false}, 960, 640, 800, 600), (RememberedSize{800, 600, false}));
}

TEST(WindowSizeMemory, OnlyASmallRegularFileIsRead) {
  const auto folder = std::filesystem::temp_directory_path() / ("size-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string json = R"({"height":900,"maximized":false,"width":1500})";
  std::ofstream(folder / "ours.json") << json;
  // The JSON itself is valid, so this file can only be refused for its size.
  std::ofstream(folder / "padded.json") << json << std::string(4096, ' ');
  ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0600), 0);  // no writer: opening it plainly would block
  std::filesystem::create_directory(folder / "folder.json");
  const struct {
    const char* name;
    std::optional<RememberedSize> expected;
  } cases[] = {
      {"ours.json", RememberedSize{1500, 900, false}},
      {"padded.json", std::nullopt},
      {"pipe.json", std::nullopt},
      {"folder.json", std::nullopt},
      {"missing.json", std::nullopt},
  };
  // A missing file, a directory, a FIFO and an oversized file all give nullopt, with no error
  // thrown and no blocking open.
  for (const auto& c : cases) EXPECT_EQ(fw::detail::read_remembered_size(folder / c.name), c.expected) << c.name;
  std::filesystem::remove_all(folder);
}

}  // namespace
