// Path arithmetic as pages reach it through the path operations.

#include "path_arithmetic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pa = fw::detail::path_arithmetic;

TEST(PathArithmetic, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/./c/..", "a/b"},
      {"a/b/", "a/b/"},                // a trailing slash stays
      {"a/../../b", "../b"},           // a relative path climbs above its start
      {"../../a", "../../a"},
      {"/a/../../b", "/b"},            // an absolute one stops at the root
      {"/..", "/"},
      {"a/..", "."},
      {"./", "."},
      {"/a/./b/../c/", "/a/c/"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pa::normalize(path), expected) << '"' << path << '"';
}

TEST(PathArithmetic, JoinSkipsEmptyPartsAndNormalizes) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "."},
      {{"", ""}, "."},
      {{"a", "", "b"}, "a/b"},
      {{"a/", "/b"}, "a/b"},           // inner slashes collapse; a later absolute part does not restart
      {{"/a", "../b"}, "/b"},
      {{"a", ".."}, "."},
      {{"a", "b/"}, "a/b/"},
  };
  for (const auto& [parts, expected] : cases) EXPECT_EQ(pa::join(parts), expected) << testing::PrintToString(parts);
}

TEST(PathArithmetic, ResolveTakesPartsFromTheRightUntilOneIsAbsolute) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "/work"},
      {{"a", "b"}, "/work/a/b"},
      {{"a", "/b", "c"}, "/b/c"},
      {{"/a", "/b"}, "/b"},
      {{"/a/b/", ""}, "/a/b"},         // no trailing slash
      {{"../../.."}, "/"},
      {{"/"}, "/"},
  };
  for (const auto& [parts, expected] : cases) {
    EXPECT_EQ(pa::resolve(parts, "/work"), expected) << testing::PrintToString(parts);
  }
}

TEST(PathArithmetic, Dirname) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},   {"a", "."},      {"/", "/"},         {"/a", "/"},  {"//a", "/"},
      {"a/b/", "a"}, {"/a//b", "/a"}, {"/a/b//", "/a"}, {"a/b/c", "a/b"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pa::dirname(path), expected) << '"' << path << '"';
}

TEST(PathArithmetic, Basename) {
  struct Case {
    std::string path, ext, expected;
  };
  const std::vector<Case> cases = {
      {"/a/b.txt", "", "b.txt"},
      {"/a/b.txt", ".txt", "b"},
      {"/a/b.txt", "b.txt", "b.txt"},  // the extension is never the whole name
      {"/a/b.txt", ".md", "b.txt"},
      {"a.txt", "txt", "a."},
      {"/a/b/", "", "b"},
      {"/", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pa::basename(c.path, c.ext), c.expected) << c.path << " / " << c.ext;
}

TEST(PathArithmetic, Extname) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.txt", ".txt"}, {"a.b.c", ".c"},    {"a.", "."},        {".bashrc", ""},
      {"/x/.bashrc", ""}, {"/x.y/z", ""},    {"a/b.txt/", ".txt"}, {"", ""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(pa::extname(path), expected) << '"' << path << '"';
}

TEST(PathArithmetic, IsAbsolute) {
  EXPECT_TRUE(pa::is_absolute("/"));
  EXPECT_TRUE(pa::is_absolute("/a"));
  EXPECT_FALSE(pa::is_absolute(""));
  EXPECT_FALSE(pa::is_absolute("a/b"));
  EXPECT_FALSE(pa::is_absolute("./a"));
}

}  // namespace
